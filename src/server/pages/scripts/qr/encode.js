// QR code encoder for the overlay's tip link: byte mode, error correction level M, versions 1..9.
// QuibbetQr(text) -> SVG markup. No dependencies, no DOM access.

// Per version (index 0 = version 1): total codewords, EC codewords per block, number of blocks.
var TOTAL = [26, 44, 70, 100, 134, 172, 196, 242, 292];
var EC_PER_BLOCK = [10, 16, 26, 18, 24, 16, 18, 22, 22];
var BLOCKS = [1, 1, 1, 2, 2, 4, 4, 4, 5];
var ALIGN = [[], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34], [6, 22, 38], [6, 24, 42], [6, 26, 46]];
var MAX_VERSION = 9;

// GF(256) with the reducing polynomial 0x11D.
/** @type {number[]} */
var EXP = new Array(512);
/** @type {number[]} */
var LOG = new Array(256);
(function () {
  var x = 1;
  for (var i = 0; i < 255; i++) {
    EXP[i] = x;
    LOG[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= 0x11d;
  }
  for (var j = 255; j < 512; j++) EXP[j] = EXP[j - 255];
})();

/**
 * @param {number} a
 * @param {number} b
 */
function gfMul(a, b) {
  return a === 0 || b === 0 ? 0 : EXP[LOG[a] + LOG[b]];
}

// Generator polynomial with roots 2^0 .. 2^(k-1), highest coefficient first (leading 1 dropped).
/** @param {number} k */
function generator(k) {
  var poly = [1];
  for (var i = 0; i < k; i++) {
    var next = new Array(poly.length + 1).fill(0);
    for (var j = 0; j < poly.length; j++) {
      next[j] ^= poly[j];
      next[j + 1] ^= gfMul(poly[j], EXP[i]);
    }
    poly = next;
  }
  return poly.slice(1);
}

/**
 * @param {number[]} data
 * @param {number} k
 */
function rsRemainder(data, k) {
  var gen = generator(k);
  var rem = new Array(k).fill(0);
  for (var i = 0; i < data.length; i++) {
    var factor = data[i] ^ rem[0];
    rem.shift();
    rem.push(0);
    for (var j = 0; j < k; j++) rem[j] ^= gfMul(gen[j], factor);
  }
  return rem;
}

/**
 * @param {string} text
 * @returns {number[]}
 */
function utf8(text) {
  if (typeof TextEncoder !== 'undefined') return Array.from(new TextEncoder().encode(text));
  var bin = unescape(encodeURIComponent(text));
  var out = [];
  for (var i = 0; i < bin.length; i++) out.push(bin.charCodeAt(i));
  return out;
}

/** @param {number} v the version */
function dataCapacity(v) {
  return TOTAL[v - 1] - EC_PER_BLOCK[v - 1] * BLOCKS[v - 1];
}

/** @param {number} n bytes */
function chooseVersion(n) {
  for (var v = 1; v <= MAX_VERSION; v++) {
    if (4 + 8 + 8 * n <= dataCapacity(v) * 8) return v;
  }
  throw new Error('qr: text too long');
}

/**
 * @param {number[]} bytes
 * @param {number} v
 */
function dataCodewords(bytes, v) {
  var cap = dataCapacity(v);
  /** @type {number[]} */
  var bits = [];
  /**
   * @param {number} value
   * @param {number} len bits
   */
  function put(value, len) {
    for (var i = len - 1; i >= 0; i--) bits.push((value >>> i) & 1);
  }
  put(4, 4);
  put(bytes.length, 8);
  for (var i = 0; i < bytes.length; i++) put(bytes[i], 8);
  var room = cap * 8;
  put(0, Math.min(4, room - bits.length));
  while (bits.length % 8) bits.push(0);
  var words = [];
  for (var b = 0; b < bits.length; b += 8) {
    var w = 0;
    for (var k = 0; k < 8; k++) w = (w << 1) | bits[b + k];
    words.push(w);
  }
  for (var pad = 0xec; words.length < cap; pad ^= 0xec ^ 0x11) words.push(pad);
  return words;
}

/**
 * @param {number[]} data
 * @param {number} v
 */
function interleave(data, v) {
  var nb = BLOCKS[v - 1];
  var k = EC_PER_BLOCK[v - 1];
  var shortLen = Math.floor(data.length / nb);
  var longCount = data.length % nb;
  var blocks = [];
  var eccs = [];
  var pos = 0;
  for (var b = 0; b < nb; b++) {
    var len = shortLen + (b >= nb - longCount ? 1 : 0);
    var block = data.slice(pos, pos + len);
    pos += len;
    blocks.push(block);
    eccs.push(rsRemainder(block, k));
  }
  var out = [];
  for (var i = 0; i <= shortLen; i++) {
    for (var j = 0; j < nb; j++) if (i < blocks[j].length) out.push(blocks[j][i]);
  }
  for (var e = 0; e < k; e++) {
    for (var m = 0; m < nb; m++) out.push(eccs[m][e]);
  }
  return out;
}

/**
 * @param {number} value
 * @param {number} poly
 * @param {number} bitsOfPoly
 */
function bch(value, poly, bitsOfPoly) {
  var r = value << (bitsOfPoly - 1);
  for (var i = 31; i >= bitsOfPoly - 1; i--) {
    if ((r >>> i) & 1) r ^= poly << (i - (bitsOfPoly - 1));
  }
  return r;
}

/**
 * @constructor
 * @param {number} v
 */
function Matrix(v) {
  this.size = v * 4 + 17;
  /** @type {boolean[][]} */
  this.dark = [];
  /** @type {boolean[][]} function patterns, which masking leaves alone */
  this.fn = [];
  for (var y = 0; y < this.size; y++) {
    this.dark.push(new Array(this.size).fill(false));
    this.fn.push(new Array(this.size).fill(false));
  }
}
/**
 * @param {number} x
 * @param {number} y
 * @param {boolean} dark
 */
Matrix.prototype.setFn = function (x, y, dark) {
  this.dark[y][x] = dark;
  this.fn[y][x] = true;
};

/**
 * @param {Matrix} m
 * @param {number} v
 */
function drawFunctionPatterns(m, v) {
  var size = m.size;
  for (var i = 0; i < size; i++) {
    m.setFn(6, i, i % 2 === 0);
    m.setFn(i, 6, i % 2 === 0);
  }
  [
    [3, 3],
    [size - 4, 3],
    [3, size - 4],
  ].forEach(function (c) {
    for (var dy = -4; dy <= 4; dy++) {
      for (var dx = -4; dx <= 4; dx++) {
        var x = c[0] + dx;
        var y = c[1] + dy;
        if (x < 0 || y < 0 || x >= size || y >= size) continue;
        var d = Math.max(Math.abs(dx), Math.abs(dy));
        m.setFn(x, y, d !== 2 && d !== 4);
      }
    }
  });
  var pos = ALIGN[v - 1];
  for (var a = 0; a < pos.length; a++) {
    for (var b = 0; b < pos.length; b++) {
      var last = pos.length - 1;
      if ((a === 0 && b === 0) || (a === 0 && b === last) || (a === last && b === 0)) continue;
      for (var ay = -2; ay <= 2; ay++) {
        for (var ax = -2; ax <= 2; ax++) {
          m.setFn(pos[a] + ax, pos[b] + ay, Math.max(Math.abs(ax), Math.abs(ay)) !== 1);
        }
      }
    }
  }
  drawFormat(m, 0); // reserve the format areas; the real bits come with the mask
  if (v >= 7) {
    var bits = (v << 12) | bch(v, 0x1f25, 13);
    for (var k = 0; k < 18; k++) {
      var bit = ((bits >>> k) & 1) === 1;
      var p = size - 11 + (k % 3);
      var q = Math.floor(k / 3);
      m.setFn(p, q, bit);
      m.setFn(q, p, bit);
    }
  }
}

/**
 * @param {Matrix} m
 * @param {number} mask
 */
function drawFormat(m, mask) {
  var size = m.size;
  var value = mask; // level M has the two indicator bits 00
  var bits = ((value << 10) | bch(value, 0x537, 11)) ^ 0x5412;
  /** @param {number} i */
  function bit(i) {
    return ((bits >>> i) & 1) === 1;
  }
  for (var i = 0; i <= 5; i++) m.setFn(8, i, bit(i));
  m.setFn(8, 7, bit(6));
  m.setFn(8, 8, bit(7));
  m.setFn(7, 8, bit(8));
  for (var j = 9; j < 15; j++) m.setFn(14 - j, 8, bit(j));
  for (var k = 0; k < 8; k++) m.setFn(size - 1 - k, 8, bit(k));
  for (var l = 8; l < 15; l++) m.setFn(8, size - 15 + l, bit(l));
  m.setFn(8, size - 8, true);
}

/**
 * @param {Matrix} m
 * @param {number[]} codewords
 */
function placeData(m, codewords) {
  var size = m.size;
  var total = codewords.length * 8;
  var i = 0;
  for (var right = size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5;
    var upward = ((right + 1) & 2) === 0;
    for (var vert = 0; vert < size; vert++) {
      var y = upward ? size - 1 - vert : vert;
      for (var j = 0; j < 2; j++) {
        var x = right - j;
        if (m.fn[y][x]) continue;
        if (i < total) {
          m.dark[y][x] = ((codewords[i >>> 3] >>> (7 - (i & 7))) & 1) === 1;
          i++;
        }
      }
    }
  }
}

/** @type {((x: number, y: number) => boolean)[]} */
var MASKS = [
  function (x, y) {
    return (x + y) % 2 === 0;
  },
  function (x, y) {
    return y % 2 === 0;
  },
  function (x) {
    return x % 3 === 0;
  },
  function (x, y) {
    return (x + y) % 3 === 0;
  },
  function (x, y) {
    return (Math.floor(x / 3) + Math.floor(y / 2)) % 2 === 0;
  },
  function (x, y) {
    return ((x * y) % 2) + ((x * y) % 3) === 0;
  },
  function (x, y) {
    return (((x * y) % 2) + ((x * y) % 3)) % 2 === 0;
  },
  function (x, y) {
    return (((x + y) % 2) + ((x * y) % 3)) % 2 === 0;
  },
];

/**
 * @param {Matrix} m
 * @param {number} mask
 */
function applyMask(m, mask) {
  var f = MASKS[mask];
  for (var y = 0; y < m.size; y++) {
    for (var x = 0; x < m.size; x++) {
      if (!m.fn[y][x] && f(x, y)) m.dark[y][x] = !m.dark[y][x];
    }
  }
}

var FINDER = [true, false, true, true, true, false, true];

/**
 * @param {(i: number) => boolean} get a row's or column's modules
 * @param {number} size
 */
function lineScore(get, size) {
  var score = 0;
  var run = 1;
  for (var i = 1; i <= size; i++) {
    if (i < size && get(i) === get(i - 1)) {
      run++;
    } else {
      if (run >= 5) score += 3 + (run - 5);
      run = 1;
    }
  }
  /** @param {number} i */
  function lightAt(i) {
    return i < 0 || i >= size || !get(i);
  }
  for (var s = 0; s + 7 <= size; s++) {
    var match = true;
    for (var k = 0; k < 7 && match; k++) match = get(s + k) === FINDER[k];
    if (!match) continue;
    if (lightAt(s + 7) && lightAt(s + 8) && lightAt(s + 9) && lightAt(s + 10)) score += 40;
    if (lightAt(s - 1) && lightAt(s - 2) && lightAt(s - 3) && lightAt(s - 4)) score += 40;
  }
  return score;
}

/** @param {Matrix} m */
function penalty(m) {
  var size = m.size;
  var d = m.dark;
  var score = 0;
  for (var y = 0; y < size; y++) {
    score += lineScore(function (x) {
      return d[y][x];
    }, size);
  }
  for (var x = 0; x < size; x++) {
    score += lineScore(function (y) {
      return d[y][x];
    }, size);
  }
  var darkCount = 0;
  for (var r = 0; r < size; r++) {
    for (var c = 0; c < size; c++) {
      if (d[r][c]) darkCount++;
      if (r + 1 < size && c + 1 < size) {
        var v = d[r][c];
        if (d[r][c + 1] === v && d[r + 1][c] === v && d[r + 1][c + 1] === v) score += 3;
      }
    }
  }
  var percent = (darkCount * 100) / (size * size);
  score += 10 * Math.floor(Math.abs(percent - 50) / 5);
  return score;
}

/** @param {unknown} text */
function encode(text) {
  var bytes = utf8(String(text));
  var v = chooseVersion(bytes.length);
  var codewords = interleave(dataCodewords(bytes, v), v);
  var m = new Matrix(v);
  drawFunctionPatterns(m, v);
  placeData(m, codewords);
  var best = -1;
  var bestScore = Infinity;
  for (var mask = 0; mask < 8; mask++) {
    applyMask(m, mask);
    drawFormat(m, mask);
    var s = penalty(m);
    if (s < bestScore) {
      bestScore = s;
      best = mask;
    }
    applyMask(m, mask); // masking is its own inverse
  }
  applyMask(m, best);
  drawFormat(m, best);
  return m;
}

/**
 * @param {unknown} text
 * @returns {string} the SVG markup
 */
export function QuibbetQr(text) {
  var m = encode(text);
  var n = m.size + 8;
  var path = '';
  for (var y = 0; y < m.size; y++) {
    for (var x = 0; x < m.size; x++) {
      if (m.dark[y][x]) path += 'M' + (x + 4) + ' ' + (y + 4) + 'h1v1h-1z';
    }
  }
  return (
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ' +
    n +
    ' ' +
    n +
    '" shape-rendering="crispEdges" role="img">' +
    '<rect width="' +
    n +
    '" height="' +
    n +
    '" fill="#fff"/>' +
    '<path fill="#26201a" d="' +
    path +
    '"/></svg>'
  );
}
