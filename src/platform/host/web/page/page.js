// The station's page: the screen from /screen's WebSocket drawn into the canvas, the
// transcript from /transcript and /events, the state bar, the pictures, and keys POSTed
// to /key when the station takes them and the page holds its token.
'use strict';

(function () {
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', { alpha: false });
  // For a look from outside (a test, a benchmark): the frames drawn, when the last was, and
  // how late the last few were shown after the station took them off its screen (ms).
  const feed = { canvas: canvas, frames: 0, lastFrameAt: 0, latencies: [] };
  window.mthellScreen = feed;

  // ---- The screen. The message format is screen_feed.h's.
  const FLAG_WHOLE = 1, FLAG_TABLE = 2, FLAG_DEFLATED = 4, FLAG_RGB = 8;
  let image = null;   // the canvas's pixels, RGBA
  let table = [];     // the colour table: [r, g, b] for each index
  let queue = Promise.resolve(); // messages are applied in order, inflating or not

  function inflate(bytes) {
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate'));
    return new Response(stream).arrayBuffer().then((b) => new Uint8Array(b));
  }

  function apply(buffer) {
    const m = new Uint8Array(buffer);
    if (m.length < 16 || m[0] !== 0x53) return Promise.resolve();
    const view = new DataView(buffer);
    const flags = m[1], width = view.getUint16(2, true), height = view.getUint16(4, true);
    const taken = Number(view.getBigUint64(6, true)) / 1000; // ms since 1970
    let at = 14;
    if (flags & FLAG_TABLE) {
      const count = m[at] + 1;
      at += 1;
      table = [];
      for (let i = 0; i < count; i++, at += 3) table.push([m[at], m[at + 1], m[at + 2]]);
    }
    const rects = view.getUint16(at, true);
    at += 2;
    const body = m.subarray(at);
    const ready = (flags & FLAG_DEFLATED) ? inflate(body) : Promise.resolve(body);
    return ready.then((data) => {
      if ((flags & FLAG_WHOLE) || !image || image.width !== width || image.height !== height) {
        if (!(flags & FLAG_WHOLE)) return; // a change to a screen not yet had: wait for the whole
        canvas.width = width;
        canvas.height = height;
        image = context.createImageData(width, height);
        fit();
      }
      const d = new DataView(data.buffer, data.byteOffset, data.byteLength);
      const out = image.data;
      let p = 0;
      for (let r = 0; r < rects; r++) {
        const x = d.getUint16(p, true), y = d.getUint16(p + 2, true);
        const w = d.getUint16(p + 4, true), h = d.getUint16(p + 6, true);
        p += 8;
        for (let yy = 0; yy < h; yy++) {
          let o = ((y + yy) * width + x) * 4;
          for (let xx = 0; xx < w; xx++, o += 4) {
            let c;
            if (flags & FLAG_RGB) { c = [data[p], data[p + 1], data[p + 2]]; p += 3; }
            else { c = table[data[p++]] || [0, 0, 0]; }
            out[o] = c[0]; out[o + 1] = c[1]; out[o + 2] = c[2]; out[o + 3] = 255;
          }
        }
        context.putImageData(image, 0, 0, x, y, w, h);
      }
      feed.frames++;
      feed.lastFrameAt = Date.now();
      requestAnimationFrame(() => {
        feed.latencies.push(Date.now() - taken);
        if (feed.latencies.length > 256) feed.latencies.shift();
      });
    });
  }

  // Whole multiples of the screen's size where they fit, else the width there is.
  function fit() {
    const wide = window.matchMedia('(min-width: 1000px)').matches;
    const roomW = wide ? window.innerWidth - 380 : document.getElementById('station').clientWidth - 16;
    const roomH = window.innerHeight - document.getElementById('bar').offsetHeight - 24;
    const k = Math.floor(Math.min(roomW / canvas.width, roomH / canvas.height));
    canvas.style.width = (k >= 1 ? k * canvas.width : Math.max(160, roomW)) + 'px';
  }
  window.addEventListener('resize', fit);

  function connect() {
    const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/screen';
    const socket = new WebSocket(url);
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => connection(true);
    socket.onmessage = (e) => {
      if (typeof e.data === 'string') {
        try { showState(JSON.parse(e.data)); } catch (err) { /* not ours */ }
        return;
      }
      queue = queue.then(() => apply(e.data)).catch(() => {});
    };
    socket.onclose = () => {
      connection(false);
      image = null; // the next connection starts with the whole screen
      setTimeout(connect, 2000);
    };
  }

  // ---- The state bar.
  function text(id, value) { document.getElementById(id).textContent = value; }
  function flag(id, on) { document.getElementById(id).classList.toggle('on', !!on); }
  function connection(on) {
    const c = document.getElementById('connection');
    c.textContent = on ? 'connected' : 'disconnected';
    c.className = on ? 'on' : 'off';
  }
  function showState(s) {
    if (s.type !== 'state') return;
    text('screen-name', s.screen || '-');
    text('source', s.source ? 'rx ' + s.source : '');
    text('dial', s.dial || '');
    flag('tx', s.tx);
    flag('ptt', s.ptt);
    text('utc', s.utc ? s.utc.replace('T', ' ').replace('Z', ' UTC') : '');
    text('version', s.version ? 'mthell ' + s.version : '');
  }

  // ---- The transcript: the last 1000 lines, following the events.
  const transcript = document.getElementById('transcript');
  const keepLines = 1000;
  function addLine(line, watch) {
    const follow = transcript.scrollTop + transcript.clientHeight >= transcript.scrollHeight - 4;
    const div = document.createElement('div');
    div.textContent = line;
    if (watch) div.className = 'watch';
    transcript.appendChild(div);
    while (transcript.childElementCount > keepLines) transcript.removeChild(transcript.firstChild);
    if (follow) transcript.scrollTop = transcript.scrollHeight;
  }
  // A line event as the transcript writes it: "2026-12-22T07:31:05Z fast 1000 CQ CQ DE G4ABC".
  function eventLine(e) {
    const time = String(e.time || '').replace(/\.\d+Z$/, 'Z');
    return [time, e.speed, e.audio_hz, e.text].filter((v) => v !== undefined && v !== null).join(' ');
  }
  function followEvents() {
    // Each event comes under its own name ("event: line"), so each has its listener.
    const events = new EventSource('/events');
    const on = (name, take) => events.addEventListener(name, (m) => {
      let e;
      try { e = JSON.parse(m.data); } catch (err) { return; }
      take(e);
    });
    on('line', (e) => addLine(eventLine(e), false));
    on('watch', (e) => addLine('WATCH ' + (e.text || '') + ': ' + (e.line || ''), true));
    on('picture', loadPictures);
    on('grab', loadPictures);
  }
  fetch('/transcript').then((r) => (r.ok ? r.text() : '')).then((t) => {
    t.split('\n').filter((l) => l.length).slice(-keepLines).forEach((l) => addLine(l, false));
  }).catch(() => {}).finally(followEvents);

  // ---- The pictures, newest first.
  function loadPictures() {
    fetch('/pictures/').then((r) => r.json()).then((list) => {
      const ul = document.getElementById('pictures');
      ul.textContent = '';
      list.forEach((p) => {
        const li = document.createElement('li');
        const a = document.createElement('a');
        a.href = '/pictures/' + encodeURIComponent(p.name);
        a.target = '_blank';
        a.textContent = p.name;
        li.appendChild(a);
        li.appendChild(document.createTextNode(' ' + (p.time || '') + ' ' + Math.round((p.bytes || 0) / 1024) + ' KiB'));
        ul.appendChild(li);
      });
    }).catch(() => {});
  }

  // ---- Keys: the token from #key=TOKEN, kept for the tab, taken out of the address bar.
  const match = location.hash.match(/key=([^&]+)/);
  if (match) {
    sessionStorage.setItem('mthell-key', decodeURIComponent(match[1]));
    history.replaceState(null, '', location.pathname + location.search);
  }
  const token = sessionStorage.getItem('mthell-key');
  let keysOn = false;

  // One request at a time, so keys typed quickly reach the station in the order typed.
  let keysSent = Promise.resolve();
  function send(body) {
    if (!keysOn) return;
    keysSent = keysSent.then(() => fetch('/key', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Mthell-Token': token },
      body: JSON.stringify(body),
    })).then((r) => { if (r.status === 403) setKeys(false, 'key refused'); }).catch(() => {});
  }
  function setKeys(on, why) {
    keysOn = on;
    document.getElementById('buttons').hidden = !on;
    text('keys-state', on ? 'keys go to the station' : why || 'read-only');
  }
  fetch('/state').then((r) => r.json()).then((s) => {
    if (s.version) text('version', 'mthell ' + s.version);
    if (s.source) text('source', 'rx ' + s.source);
    setKeys(!!(s.keys && token), s.keys ? 'read-only (open the page with #key=TOKEN)' : 'read-only');
  }).catch(() => setKeys(false));

  const named = {
    Escape: 'Esc', Enter: 'Enter', Backspace: 'Backspace', Tab: 'Tab',
    ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
    PageUp: 'PgUp', PageDown: 'PgDn', Home: 'Home', End: 'End', Insert: 'Ins', Delete: 'Del',
  };
  for (let i = 1; i <= 10; i++) named['F' + i] = 'F' + i;
  document.addEventListener('keydown', (e) => {
    if (!keysOn || e.target.id === 'text' || e.ctrlKey || e.altKey || e.metaKey) return;
    if (named[e.key]) {
      send({ keys: [named[e.key]] });
      e.preventDefault();
    } else if (e.key.length === 1) {
      send({ text: e.key });
      e.preventDefault();
    }
  });
  document.querySelectorAll('#buttons button[data-key]').forEach((b) => {
    b.addEventListener('click', () => send({ keys: [b.dataset.key] }));
  });
  document.getElementById('text-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const field = document.getElementById('text');
    if (field.value) send({ text: field.value });
    field.value = '';
  });

  connection(false);
  fit();
  loadPictures();
  connect();
})();
