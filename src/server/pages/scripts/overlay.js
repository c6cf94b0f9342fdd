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

function dispatch(msg) {
  var type = msg && typeof msg === 'object' ? msg.type : undefined;
  switch (type) {
    case 'play': startPlay(msg); break;
    case 'stop': stopAll(); break;
    case 'stopPlay': {
      var p = typeof msg.playId === 'string' ? plays.get(msg.playId) : undefined;
      if (p) cancelPlay(p);
      break;
    }
    case 'test': showTest(); break;
    case 'stage': applyStage(msg); break;
    case 'tipUrl': setTipUrl(msg.url); break;
    default: warn('unknown message', type);
  }
}

applyStage({});
renderBadge();
connect(dispatch);
