// A protocol-exact stand-in for OBS Studio's WebSocket server (protocol 5, no password) on
// 127.0.0.1: Hello, Identify/Identified, and requests answered by `answers` (request type ->
// response data); any other request fails as OBS fails an unknown one (code 204).
import { WsStandIn } from './ws-serve.mjs';

export class FakeObs extends WsStandIn {
  constructor(answers = {}) {
    super();
    this.answers = { GetVersion: { obsVersion: '30.2.3', obsWebSocketVersion: '5.5.2', rpcVersion: 1, platform: 'linux' }, ...answers };
    this.requests = []; // request types, in order
  }

  accept(ws) {
    const send = (op, d) => ws.send(JSON.stringify({ op, d }));
    send(0, { obsWebSocketVersion: '5.5.2', rpcVersion: 1 });
    ws.on('message', (data) => {
      let m;
      try {
        m = JSON.parse(String(data));
      } catch {
        ws.close(4002, 'Message is not JSON');
        return;
      }
      if (m.op === 1) {
        ws.subscriptions = m.d?.eventSubscriptions ?? 0;
        send(2, { negotiatedRpcVersion: 1 });
      } else if (m.op === 3) {
        ws.subscriptions = m.d?.eventSubscriptions ?? ws.subscriptions;
      } else if (m.op === 6) {
        const { requestType, requestId } = m.d;
        this.requests.push(requestType);
        const known = requestType in this.answers;
        send(7, {
          requestType,
          requestId,
          requestStatus: known ? { result: true, code: 100 } : { result: false, code: 204, comment: 'Your request type is not valid.' },
          ...(known ? { responseData: this.answers[requestType] } : {}),
        });
      }
    });
  }
}

export async function startFakeObs(answers) {
  return new FakeObs(answers).start();
}
