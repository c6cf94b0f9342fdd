// Media made on the fly for the page tests.

// A 16-bit mono PCM WAV file of `n` samples, `sample(i)` the i-th as an integer.
export function pcmWav(n, rate, sample) {
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + n * 2, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) buf.writeInt16LE(sample(i), 44 + i * 2);
  return buf;
}

// A 16-bit mono PCM WAV file of a sine tone.
export function wav(seconds, { rate = 22050, freq = 440 } = {}) {
  return pcmWav(Math.round(seconds * rate), rate, (i) => Math.round(Math.sin((2 * Math.PI * freq * i) / rate) * 8000));
}

// An SVG picture of `megabytes` (a comment fills it), so that a client that reads nothing holds
// its answer in a place of the server.
export function largePicture(megabytes = 3) {
  const padding = 'x'.repeat(megabytes << 20);
  return Buffer.from(
    `<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180"><!--${padding}-->` +
      '<rect width="320" height="180" fill="#f3b13c"/></svg>',
  );
}

// An SVG picture: a background colour, optionally a different top half, and a centre square.
export function svgImage({ w = 320, h = 240, bg = '#00b140', top = null, centre = '#d02030' } = {}) {
  const topRect = top ? `<rect width="${w}" height="${h / 2}" fill="${top}"/>` : '';
  return Buffer.from(
    `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">` +
    `<rect width="${w}" height="${h}" fill="${bg}"/>${topRect}` +
    `<rect x="${w / 4}" y="${h / 4}" width="${w / 2}" height="${h / 2}" fill="${centre}"/></svg>`);
}

// Records a WebM (VP8) of a (0,177,64) green screen with a red square in the middle, using the
// browser's own encoder: about `seconds` long, with a 440 Hz soundtrack (Opus) when `tone`.
export async function greenScreenWebm(context, { seconds = 1.5, tone = false } = {}) {
  const page = await context.newPage();
  try {
    await page.setContent('<body></body>');
    const b64 = await page.evaluate(async ({ seconds, tone }) => {
      const c = document.createElement('canvas');
      c.width = 320;
      c.height = 240;
      const g = c.getContext('2d');
      const paint = (t) => {
        g.fillStyle = 'rgb(0,177,64)';
        g.fillRect(0, 0, 320, 240);
        g.fillStyle = 'rgb(208,32,48)';
        g.fillRect(80 + (t % 20), 60, 160, 120);
      };
      paint(0);
      const stream = c.captureStream(30);
      let audio = null;
      if (tone) {
        audio = new AudioContext();
        const osc = audio.createOscillator();
        const out = audio.createMediaStreamDestination();
        osc.connect(out);
        osc.start();
        stream.addTrack(out.stream.getAudioTracks()[0]);
      }
      const mimeType = tone ? 'video/webm;codecs=vp8,opus' : 'video/webm;codecs=vp8';
      const rec = new MediaRecorder(stream, { mimeType, videoBitsPerSecond: 2e6 });
      const chunks = [];
      rec.ondataavailable = (e) => chunks.push(e.data);
      const stopped = new Promise((r) => (rec.onstop = r));
      rec.start();
      const t0 = performance.now();
      await new Promise((resolve) => {
        const tick = () => {
          const t = performance.now() - t0;
          paint(Math.floor(t / 50));
          if (t > seconds * 1000) resolve();
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      rec.stop();
      await stopped;
      if (audio) await audio.close();
      const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(s);
    }, { seconds, tone });
    return Buffer.from(b64, 'base64');
  } finally {
    await page.close();
  }
}
