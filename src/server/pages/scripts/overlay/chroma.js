// The chroma key: a picture or video drawn through a WebGL shader that makes its key colour
// (given, or found in the four corners) transparent; any failure shows the media as it is.
import { clamp, isNum, warn } from './util.js';
import { addRelease } from './slots.js';

/**
 * @typedef {object} Key
 * @property {number[] | 'auto'} color red, green and blue, 0 to 255
 * @property {number} similarity
 * @property {number} smoothness
 */

/** @typedef {HTMLImageElement | HTMLVideoElement} Media */

/**
 * @param {import('./protocol.js').ChromaKey | null} k
 * @returns {Key | null} null: no keying
 */
export function readChroma(k) {
  if (!k || typeof k !== 'object') return null;
  var color = typeof k.color === 'string' ? k.color.trim() : '';
  /** @type {Key['color']} */
  var rgb;
  if (color === '' || color === 'auto') {
    rgb = 'auto';
  } else {
    var m = /^#?([0-9a-fA-F]{6})$/.exec(color);
    if (!m) return null;
    var n = parseInt(m[1], 16);
    rgb = [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }
  return {
    color: rgb,
    similarity: isNum(k.similarity) ? clamp(k.similarity, 0, 1) : 0.4,
    smoothness: isNum(k.smoothness) ? clamp(k.smoothness, 0.001, 1) : 0.08,
  };
}

var VERTEX_SHADER =
  'attribute vec2 p;varying vec2 uv;' + 'void main(){uv=vec2(p.x*0.5+0.5,0.5-p.y*0.5);gl_Position=vec4(p,0.0,1.0);}';
var FRAGMENT_SHADER =
  'precision mediump float;varying vec2 uv;uniform sampler2D tex;uniform vec2 key;' +
  'uniform float sim;uniform float soft;' +
  'void main(){vec4 c=texture2D(tex,uv);' +
  'float cb=-0.168736*c.r-0.331264*c.g+0.5*c.b;float cr=0.5*c.r-0.418688*c.g-0.081312*c.b;' +
  'float d=distance(vec2(cb,cr),key);float a=smoothstep(sim,sim+soft,d)*c.a;' +
  'float luma=dot(c.rgb,vec3(0.2126,0.7152,0.0722));' +
  'float w=pow(clamp((d-sim)/(soft+0.1),0.0,1.0),1.5);' +
  'vec3 rgb=mix(vec3(luma),c.rgb,w);gl_FragColor=vec4(rgb*a,a);}';

/** @param {Media} el */
function mediaSize(el) {
  return el instanceof HTMLVideoElement ? [el.videoWidth, el.videoHeight] : [el.naturalWidth, el.naturalHeight];
}

/**
 * The green or blue that all four corners share, or null.
 * @param {Media} el
 * @param {number} w
 * @param {number} h
 * @returns {number[] | null}
 */
function autoKeyColor(el, w, h) {
  var n = Math.max(1, Math.min(8, Math.floor(Math.min(w, h) / 4)));
  var c = document.createElement('canvas');
  c.width = 2 * n;
  c.height = 2 * n;
  const g = c.getContext('2d', { willReadFrequently: true });
  if (!g) throw new Error('no 2D canvas');
  var corners = [
    [0, 0],
    [w - n, 0],
    [0, h - n],
    [w - n, h - n],
  ];
  corners.forEach(function (xy, i) {
    g.drawImage(el, xy[0], xy[1], n, n, (i % 2) * n, Math.floor(i / 2) * n, n, n);
  });
  /** @type {Uint8ClampedArray} */
  var data;
  try {
    data = g.getImageData(0, 0, 2 * n, 2 * n).data;
  } catch (e) {
    throw Object.assign(new Error('not readable'), { unreadable: true });
  }
  var patches = [0, 1, 2, 3].map(function (i) {
    var ox = (i % 2) * n;
    var oy = Math.floor(i / 2) * n;
    var sum = [0, 0, 0];
    for (var y = 0; y < n; y++) {
      for (var x = 0; x < n; x++) {
        var o = ((oy + y) * 2 * n + ox + x) * 4;
        sum[0] += data[o];
        sum[1] += data[o + 1];
        sum[2] += data[o + 2];
      }
    }
    return sum.map(function (s) {
      return s / (n * n);
    });
  });
  var avg = [0, 1, 2].map(function (ch) {
    return (patches[0][ch] + patches[1][ch] + patches[2][ch] + patches[3][ch]) / 4;
  });
  var uniform = patches.every(function (p) {
    return Math.abs(p[0] - avg[0]) <= 40 && Math.abs(p[1] - avg[1]) <= 40 && Math.abs(p[2] - avg[2]) <= 40;
  });
  if (!uniform) return null;
  var r = avg[0],
    gr = avg[1],
    b = avg[2];
  if (gr > 90 && gr - r > 50 && gr - b > 50) return avg;
  if (b > 90 && b - r > 50 && b - gr > 50) return avg;
  return null;
}

// A video's first frame is not always drawable yet when its data is said to be loaded (a busy
// decoder hands over an empty frame): the size and the key colour are looked for again on the
// next few frames before the video shows as-is.
var KEY_FRAME_TRIES = 8;

/**
 * @param {import('./record.js').Slot} entry
 * @param {Media} el
 * @param {Key} key
 * @param {number} [tries] frames left to look at
 */
export function chromaKey(entry, el, key, tries) {
  var left = tries === undefined ? KEY_FRAME_TRIES : tries;
  function later() {
    if (left <= 0 || !(el instanceof HTMLVideoElement) || typeof el.requestVideoFrameCallback !== 'function') return;
    el.requestVideoFrameCallback(function () {
      if (entry.removed) return;
      try {
        chromaKey(entry, el, key, left - 1);
      } catch (e) {
        warn('chroma key failed', e);
      }
    });
  }
  var size = mediaSize(el);
  if (!size[0] || !size[1]) {
    later();
    return;
  }
  /** @type {Key['color'] | null} */
  var rgb = key.color;
  if (rgb === 'auto') {
    try {
      rgb = autoKeyColor(el, size[0], size[1]);
    } catch (e) {
      if (!(e instanceof Error && 'unreadable' in e)) throw e;
      warn('chroma key: media not readable, showing as-is');
      return;
    }
    if (!rgb) {
      later();
      return;
    }
  }
  var canvas = document.createElement('canvas');
  canvas.className = 'media keyed';
  canvas.width = size[0];
  canvas.height = size[1];
  var gl = canvas.getContext('webgl', {
    alpha: true,
    premultipliedAlpha: true,
    antialias: false,
    depth: false,
    stencil: false,
  });
  if (!gl) {
    warn('chroma key: WebGL unavailable, showing as-is');
    return;
  }
  keyThrough(entry, el, key, rgb, canvas, gl);
}

/**
 * Draws the media through the keying shader onto `canvas`, shown in its place, until its slot goes.
 * @param {import('./record.js').Slot} entry
 * @param {Media} el
 * @param {Key} key
 * @param {number[]} rgb the key colour
 * @param {HTMLCanvasElement} canvas
 * @param {WebGLRenderingContext} gl
 */
function keyThrough(entry, el, key, rgb, canvas, gl) {
  /** @type {WebGLShader[]} */
  var shaders = [];
  var program = gl.createProgram();
  /** @type {WebGLBuffer | null} */
  var buffer = null;
  /** @type {WebGLTexture | null} */
  var texture = null;
  /** @type {{ video: boolean, id: number } | null} */
  var frameReq = null;
  var released = false;

  function release() {
    if (released) return;
    released = true;
    if (frameReq) {
      if (frameReq.video && el instanceof HTMLVideoElement) el.cancelVideoFrameCallback(frameReq.id);
      else cancelAnimationFrame(frameReq.id);
      frameReq = null;
    }
    if (texture) gl.deleteTexture(texture);
    if (buffer) gl.deleteBuffer(buffer);
    if (program) gl.deleteProgram(program);
    shaders.forEach(function (s) {
      gl.deleteShader(s);
    });
    var lose = gl.getExtension('WEBGL_lose_context');
    if (lose) lose.loseContext();
    canvas.remove();
    el.classList.remove('keyed-src');
  }

  /**
   * @param {number} type
   * @param {string} src
   */
  function compile(type, src) {
    var s = gl.createShader(type);
    if (!s) throw new Error('no shader: the WebGL context is lost');
    shaders.push(s);
    gl.shaderSource(s, src);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(String(gl.getShaderInfoLog(s)));
    return s;
  }

  try {
    gl.attachShader(program, compile(gl.VERTEX_SHADER, VERTEX_SHADER));
    gl.attachShader(program, compile(gl.FRAGMENT_SHADER, FRAGMENT_SHADER));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(String(gl.getProgramInfoLog(program)));
  } catch (e) {
    warn('chroma key shader failed', e);
    release();
    return;
  }
  gl.useProgram(program);
  buffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  var loc = gl.getAttribLocation(program, 'p');
  gl.enableVertexAttribArray(loc);
  gl.vertexAttribPointer(loc, 2, gl.FLOAT, false, 0, 0);
  texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  var r = rgb[0] / 255,
    g = rgb[1] / 255,
    b = rgb[2] / 255;
  gl.uniform2f(
    gl.getUniformLocation(program, 'key'),
    -0.168736 * r - 0.331264 * g + 0.5 * b,
    0.5 * r - 0.418688 * g - 0.081312 * b,
  );
  gl.uniform1f(gl.getUniformLocation(program, 'sim'), key.similarity);
  gl.uniform1f(gl.getUniformLocation(program, 'soft'), key.smoothness);
  gl.uniform1i(gl.getUniformLocation(program, 'tex'), 0);

  function draw() {
    var s = mediaSize(el);
    if (s[0] && s[1] && (s[0] !== canvas.width || s[1] !== canvas.height)) {
      canvas.width = s[0];
      canvas.height = s[1];
    }
    gl.viewport(0, 0, canvas.width, canvas.height);
    try {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, el);
    } catch (e) {
      warn('chroma key: texture upload failed, showing as-is', e);
      release();
      return false;
    }
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    return true;
  }

  if (!draw()) return;
  el.insertAdjacentElement('afterend', canvas);
  el.classList.add('keyed-src');
  addRelease(entry.slot, release);
  var frames = el instanceof HTMLVideoElement && typeof el.requestVideoFrameCallback === 'function' ? el : null;
  function next() {
    if (released) return;
    if (frames) frameReq = { video: true, id: frames.requestVideoFrameCallback(tick) };
    else frameReq = { video: false, id: requestAnimationFrame(tick) };
  }
  function tick() {
    frameReq = null;
    if (!released && draw()) next();
  }
  next();
}
