// A protocol-exact stand-in for the streaming site's chat on 127.0.0.1: IRC lines over a
// WebSocket, as the site's anonymous read-only chat speaks them (capability ack, welcome, join
// with its names list, PING/PONG), recording every line a client sends, and chat messages with
// the site's tags sent on request.
import { randomUUID } from 'node:crypto';
import { WsStandIn } from './ws-serve.mjs';

const HOST = 'tmi.twitch.tv';

export class FakeChat extends WsStandIn {
  constructor() {
    super();
    this.received = []; // every line from every client, in order
    this.joined = new Map(); // socket -> channel
  }

  accept(ws) {
    let nick = 'justinfan';
    ws.on('close', () => this.joined.delete(ws));
    ws.on('message', (data) => {
      for (const line of String(data).split('\r\n').filter(Boolean)) {
        this.received.push(line);
        const [command, ...rest] = line.split(' ');
        const arg = rest.join(' ');
        if (command === 'CAP' && rest[0] === 'REQ') {
          ws.send(`:${HOST} CAP * ACK ${rest.slice(1).join(' ')}`);
        } else if (command === 'NICK') {
          nick = arg;
          ws.send(
            [
              `:${HOST} 001 ${nick} :Welcome, GLHF!`,
              `:${HOST} 002 ${nick} :Your host is ${HOST}`,
              `:${HOST} 003 ${nick} :This server is rather new`,
              `:${HOST} 004 ${nick} :-`,
              `:${HOST} 375 ${nick} :-`,
              `:${HOST} 372 ${nick} :You are in a maze of twisty passages, all alike.`,
              `:${HOST} 376 ${nick} :>`,
            ].join('\r\n'),
          );
        } else if (command === 'JOIN') {
          const channel = arg.toLowerCase();
          ws.send(
            [
              `:${nick}!${nick}@${nick}.${HOST} JOIN ${channel}`,
              `:${nick}.${HOST} 353 ${nick} = ${channel} :${nick}`,
              `:${nick}.${HOST} 366 ${nick} ${channel} :End of /NAMES list`,
              `@emote-only=0;followers-only=-1;r9k=0;room-id=40000001;slow=0;subs-only=0 :${HOST} ROOMSTATE ${channel}`,
            ].join('\r\n'),
          );
          this.joined.set(ws, channel);
        } else if (command === 'PING') {
          ws.send(`:${HOST} PONG ${HOST} ${arg || `:${HOST}`}`);
        }
      }
    });
  }

  // The channels clients have joined.
  channels() {
    return [...this.joined.values()];
  }

  // A viewer's chat message in `channel`, to every client that joined it.
  say(channel, login, text) {
    const tags = [
      'badge-info=', 'badges=', 'client-nonce=' + randomUUID().replaceAll('-', ''), 'color=#1E90FF',
      `display-name=${login}`, 'emotes=', 'first-msg=0', 'flags=', `id=${randomUUID()}`, 'mod=0',
      'returning-chatter=0', 'room-id=40000001', 'subscriber=0', `tmi-sent-ts=${Date.now()}`, 'turbo=0',
      'user-id=40000002', 'user-type=',
    ].join(';');
    const line = `@${tags} :${login}!${login}@${login}.${HOST} PRIVMSG ${channel} :${text}`;
    for (const [ws, joined] of this.joined) if (joined === channel) ws.send(line);
  }
}

export async function startFakeChat() {
  return new FakeChat().start();
}
