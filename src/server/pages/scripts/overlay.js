// The overlay page: keeps a socket to the app, plays what it is told on a transparent stage and
// reports back. Viewer-controlled text (captions, names) is only ever inserted as text.
// Served as /overlay.js after /text-effects.js and /qr.js, whose globals it uses.
import { warn } from './overlay/util.js';
import { plays } from './overlay/record.js';
import { cancelPlay, startPlay, stopAll } from './overlay/plays.js';
import { renderBadge, showTest } from './overlay/badge.js';
import { applyStage } from './overlay/stage-settings.js';
import { setTipUrl } from './overlay/tips.js';
import { connect } from './overlay/socket.js';

/** @param {unknown} data a frame's JSON */
function dispatch(data) {
  if (!data || typeof data !== 'object') {
    warn('unknown message', undefined);
    return;
  }
  // Told apart by "type" alone: each message's reader checks its values.
  var msg = /** @type {import('./overlay/protocol.js').OverlayMessage} */ (data);
  switch (msg.type) {
    case 'play':
      startPlay(msg);
      break;
    case 'stop':
      stopAll();
      break;
    case 'stopPlay': {
      var p = typeof msg.playId === 'string' ? plays.get(msg.playId) : undefined;
      if (p) cancelPlay(p);
      break;
    }
    case 'test':
      showTest();
      break;
    case 'stage':
      applyStage(msg);
      break;
    case 'tipUrl':
      setTipUrl(msg.url);
      break;
    default:
      warn('unknown message', /** @type {{ type?: unknown }} */ (data).type);
  }
}

applyStage({});
renderBadge();
connect(dispatch);
