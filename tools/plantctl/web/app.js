// The live table in the browser: one event stream from the server (a snapshot, then only the
// changes), the rows that varlens would list for the filter, drawn only where they are visible.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const HIGHLIGHT_MS = 3000;        // a changed value stands out this long, fading (as in varlens)
  const SILENCE_MS = 3000;          // no word from the server this long: the values are not live
  const TREND_MS = 10 * 60 * 1000;  // the trend keeps the last ten minutes

  // What the page's own timing measured (read by the browser benchmark and the tests).
  const timing = { start: performance.now(), snapshotMs: null, firstPaintMs: null, events: [] };
  window.plantweb = { timing };

  let rows = [];                 // every served variable, in the server's (code-point) order
  let byName = new Map();
  let shown = [];                // the rows the filter passes
  let writes = false;
  let generation = null;
  let state = 'connecting';      // connecting | live | reconnecting | absent
  let lastWord = 0;              // when the server last said anything (performance.now())
  let absentSince = null;
  let chosen = null;             // the row of the detail panel
  let token = null;              // the write token: in this page's memory only, for this session
  let source = null;
  let rowHeight = 28;
  let pool = [];
  let drawPending = false;

  // ---- the filter, by the library's rules: lower case code point by code point, Unicode white
  // space stripped from both ends, cut at "|" when there is one, else at ",", empty pieces dropped.
  const SPACE = /^[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g;
  const ASCII = /^[\x00-\x7f]*$/;
  function lower(s) {
    // Names are ASCII nearly always, where the whole string's lower case is the same as the code
    // points' one by one (which also keeps a final sigma from taking its word-final form).
    if (ASCII.test(s)) return s.toLowerCase();
    let out = '';
    for (const c of s) out += c.toLowerCase();
    return out;
  }
  function pieces(text) {
    const t = lower(text).replace(SPACE, '');
    if (t === '') return [];
    const parts = t.includes('|') ? t.split('|') : t.split(',');
    return [...new Set(parts.filter((p) => p !== ''))];
  }
  function applyFilter() {
    const ps = pieces($('filter').value);
    shown = ps.length === 0 ? rows.slice()
      : rows.filter((r) => ps.some((p) => r.lname.includes(p) || (r.lsym !== '' && r.lsym.includes(p))));
    $('rows').style.height = (shown.length * rowHeight) + 'px';
    $('count').textContent = shown.length === rows.length ? `${rows.length} variables`
      : `${shown.length} of ${rows.length}`;
    draw();
  }

  // ---- drawing: only the visible rows exist in the page; a pool of row elements is reused.
  function measureRow() {
    const v = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--row'));
    rowHeight = v > 0 ? v : 28;
  }
  function rowElement(i) {
    while (pool.length <= i) {
      const el = document.createElement('div');
      el.className = 'row';
      for (const c of ['name', 'value', 'sym', 'type']) {
        const s = document.createElement('span');
        s.className = c;
        el.appendChild(s);
      }
      el.addEventListener('click', () => { if (el.row) choose(el.row); });
      $('rows').appendChild(el);
      pool.push(el);
    }
    return pool[i];
  }
  function draw() {
    drawPending = false;
    const vp = $('viewport');
    const first = Math.max(0, Math.floor(vp.scrollTop / rowHeight) - 5);
    const last = Math.min(shown.length, Math.ceil((vp.scrollTop + vp.clientHeight) / rowHeight) + 5);
    const now = performance.now();
    let fading = false;
    let k = 0;
    for (let i = first; i < last; ++i, ++k) {
      const r = shown[i];
      const el = rowElement(k);
      el.hidden = false;
      if (el.row !== r) {
        el.row = r;
        el.children[0].textContent = r.name;
        el.children[2].textContent = r.symbolic;
        el.children[3].textContent = r.kind;
        el.title = `${r.name}  type ${r.type}: ${r.range}`;
        el.shownValue = undefined;
      }
      if (el.shownValue !== r.value) {
        el.children[1].textContent = r.value;
        el.shownValue = r.value;
      }
      el.style.transform = `translateY(${i * rowHeight}px)`;
      el.classList.toggle('chosen', r === chosen);
      const age = now - r.changedAt;
      if (age < HIGHLIGHT_MS) {
        el.style.backgroundColor = `rgba(255, 196, 0, ${(0.6 * (1 - age / HIGHLIGHT_MS)).toFixed(3)})`;
        fading = true;
      } else if (el.style.backgroundColor !== '') {
        el.style.backgroundColor = '';
      }
    }
    for (; k < pool.length; ++k) {
      pool[k].hidden = true;
      pool[k].row = null;
    }
    if (fading) setTimeout(requestDraw, 150);
  }
  function requestDraw() {
    if (drawPending) return;
    drawPending = true;
    requestAnimationFrame(draw);
  }

  // ---- the server's events
  function takeSnapshot(s, arrived) {
    const t0 = performance.now();
    if (timing.snapshotArrivedMs === undefined) timing.snapshotArrivedMs = arrived;
    writes = s.writes;
    generation = s.generation;
    const keep = chosen ? chosen.name : null;
    rows = s.variables.map((v) => ({
      name: v.name, type: v.type, kind: v.kind, symbolic: v.symbolic, range: v.range, value: v.value,
      lname: lower(v.name), lsym: lower(v.symbolic), changedAt: -Infinity, trend: null,
    }));
    byName = new Map(rows.map((r) => [r.name, r]));
    chosen = keep ? byName.get(keep) || null : null;
    $('mode').textContent = writes ? 'writes allowed' : 'read-only';
    $('mode').classList.toggle('writes', writes);
    applyFilter();
    if (chosen) { startTrend(chosen); showDetail(); } else if (!$('detail').hidden) closeDetail();
    if (timing.snapshotMs === null) {
      timing.snapshotMs = performance.now() - t0;
      requestAnimationFrame(() => { timing.firstPaintMs = performance.now(); });
    }
  }
  function takeChange(c) {
    const t0 = performance.now();
    generation = c.generation;
    const now = performance.now();
    let visible = false;
    for (const name in c.values) {
      const r = byName.get(name);
      if (!r) continue;
      r.value = c.values[name];
      r.changedAt = now;
      if (r.trend) addSample(r);
      visible = true;
    }
    if (visible) draw();
    if (chosen && chosen.name in c.values) showDetail();
    if (timing.events.length < 10000) timing.events.push(performance.now() - t0);
  }
  function setState(s, message) {
    state = s;
    const el = $('state');
    el.className = 'state ' + s;
    el.textContent = { connecting: 'connecting', live: 'live', reconnecting: 'reconnecting',
      absent: 'table not available' }[s];
    el.title = message || '';
    document.body.classList.toggle('stale', s !== 'live');
    if (s === 'absent' && absentSince === null) absentSince = new Date();
    if (s === 'live') absentSince = null;
    showAge();
  }
  function showAge() {
    const age = lastWord ? (performance.now() - lastWord) / 1000 : null;
    let text = '';
    if (state === 'live') text = `values ${age.toFixed(1)} s old`;
    else if (state === 'absent') text = `no table since ${absentSince.toLocaleTimeString()}: is the control system running?`;
    else if (rows.length) text = age === null ? 'last values of an earlier connection' : `last values ${age.toFixed(0)} s old, not live`;
    $('age').textContent = text;
  }
  function heard() {
    lastWord = performance.now();
  }
  function connect() {
    if (source) source.close();
    source = new EventSource('/api/events');
    source.addEventListener('snapshot', (e) => {
      heard();
      const arrived = performance.now();
      takeSnapshot(JSON.parse(e.data), arrived);
      setState('live');
    });
    source.addEventListener('change', (e) => { heard(); if (state === 'live') takeChange(JSON.parse(e.data)); });
    source.addEventListener('heartbeat', (e) => {
      heard();
      const h = JSON.parse(e.data);
      if (h.table === 'live' && rows.length && state !== 'live') setState('live');
      if (chosen && chosen.trend) drawTrend();
    });
    source.addEventListener('status', (e) => {
      heard();
      const s = JSON.parse(e.data);
      setState(s.table === 'live' ? 'live' : 'absent', s.message);
    });
    source.onerror = () => {
      if (state !== 'absent' || source.readyState === EventSource.CLOSED) setState(rows.length ? 'reconnecting' : 'connecting');
      // A stream refused outright (too many clients) is not retried by the browser itself.
      if (source.readyState === EventSource.CLOSED) setTimeout(connect, 2000);
    };
  }
  setInterval(() => {
    if ((state === 'live' || state === 'absent') && performance.now() - lastWord > SILENCE_MS) {
      // The connection may look open while nothing arrives (a dead network): start over.
      setState('reconnecting');
      connect();
    }
    showAge();
  }, 250);

  // ---- the detail panel: the chosen variable, its trend, and the write field where allowed
  function choose(r) {
    if (chosen && chosen !== r) chosen.trend = null;
    chosen = r;
    startTrend(r);
    $('d-outcome').textContent = '';
    $('d-input').value = r.value;
    showDetail();
    draw();
  }
  function showDetail() {
    const r = chosen;
    $('detail').hidden = false;
    $('d-name').textContent = r.name;
    $('d-sym').textContent = r.symbolic ? r.symbolic : '(no symbolic name)';
    $('d-type').textContent = `${r.kind}, type ${r.type}: ${r.range}`;
    $('d-value').textContent = r.value;
    $('d-changed').textContent = r.changedAt > 0
      ? `changed ${((performance.now() - r.changedAt) / 1000).toFixed(1)} s ago` : 'unchanged since the page opened';
    $('d-write').hidden = !writes;
    $('d-readonly').hidden = writes;
    $('d-token-row').hidden = token !== null;
    drawTrend();
  }
  function closeDetail() {
    if (chosen) chosen.trend = null;
    chosen = null;
    $('detail').hidden = true;
    draw();
  }
  $('d-close').addEventListener('click', closeDetail);
  document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && !$('detail').hidden) closeDetail(); });

  function startTrend(r) {
    if (r.kind === 'str') { r.trend = null; return; }
    if (!r.trend) r.trend = [];
    addSample(r);
  }
  function addSample(r) {
    const v = Number(r.value === 'inf' ? Infinity : r.value === '-inf' ? -Infinity : r.value);
    const now = Date.now();
    r.trend.push([now, v]);
    while (r.trend.length && r.trend[0][0] < now - TREND_MS) r.trend.shift();
  }
  function drawTrend() {
    const c = $('d-trend');
    const r = chosen;
    const note = $('d-trend-note');
    if (!r || !r.trend) {
      c.hidden = true;
      note.textContent = r && r.kind === 'str' ? '' : '';
      return;
    }
    c.hidden = false;
    const dpr = window.devicePixelRatio || 1;
    const w = c.clientWidth || 300, h = 140;
    if (c.width !== Math.round(w * dpr)) { c.width = Math.round(w * dpr); c.height = Math.round(h * dpr); }
    const g = c.getContext('2d');
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    const now = Date.now();
    const pts = r.trend.filter((p) => Number.isFinite(p[1]));
    const t0 = Math.min(now - 60000, r.trend.length ? r.trend[0][0] : now);
    let lo = Math.min(...pts.map((p) => p[1])), hi = Math.max(...pts.map((p) => p[1]));
    if (!pts.length) { lo = 0; hi = 1; }
    if (lo === hi) { lo -= 1; hi += 1; }
    const x = (t) => 44 + (w - 52) * (t - t0) / (now - t0 || 1);
    const y = (v) => 8 + (h - 26) * (1 - (v - lo) / (hi - lo));
    g.fillStyle = '#5a6470';
    g.font = '11px system-ui, sans-serif';
    g.fillText(String(+hi.toPrecision(6)), 2, 14);
    g.fillText(String(+lo.toPrecision(6)), 2, h - 20);
    g.fillText(`${Math.round((now - t0) / 1000)} s`, 44, h - 4);
    g.fillText('now', w - 28, h - 4);
    g.strokeStyle = '#dde1e6';
    g.strokeRect(44, 8, w - 52, h - 26);
    g.strokeStyle = '#0969da';
    g.lineWidth = 1.5;
    g.beginPath();
    // A step line: a value holds until the next change, and up to now.
    pts.forEach((p, i) => {
      if (i === 0) g.moveTo(x(p[0]), y(p[1]));
      else g.lineTo(x(p[0]), y(pts[i - 1][1]));
      g.lineTo(x(p[0]), y(p[1]));
    });
    if (pts.length) g.lineTo(x(now), y(pts[pts.length - 1][1]));
    g.stroke();
    note.textContent = `trend since the variable was chosen (${pts.length} samples, last ten minutes)`;
  }

  $('d-write').addEventListener('submit', async (e) => {
    e.preventDefault();
    const r = chosen;
    if (!r) return;
    if (token === null) {
      const t = $('d-token').value;
      if (t === '') { outcome('The token is needed for a write.', true); $('d-token').focus(); return; }
      token = t;
      $('d-token').value = '';
      $('d-token-row').hidden = true;
    }
    const text = $('d-input').value;
    try {
      const res = await fetch('/api/variables/' + encodeURIComponent(r.name), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'Authorization': 'Bearer ' + token },
        body: JSON.stringify({ value: text }),
        cache: 'no-store',
        credentials: 'omit',
      });
      const body = await res.json();
      if (res.ok) {
        outcome(body.outcome, false);
      } else {
        if (res.status === 401 || res.status === 403) { token = null; $('d-token-row').hidden = false; }
        outcome(body.error || `refused (${res.status})`, true);
      }
    } catch (err) {
      outcome('The server did not answer: nothing is known to be written.', true);
    }
  });
  function outcome(text, refused) {
    const el = $('d-outcome');
    el.textContent = text;
    el.classList.toggle('refused', refused);
  }

  $('filter').addEventListener('input', applyFilter);
  $('viewport').addEventListener('scroll', requestDraw, { passive: true });
  window.addEventListener('resize', () => { measureRow(); applyFilter(); });
  measureRow();
  setState('connecting');
  connect();
})();
