// Velmorant main window: pop-up alerts. Every page listens to the program's
// event stream (/events) and shows each alert either as a tip box at the
// bottom right, which opens the alert window when clicked, or at once as the
// alert window with its snooze function.
//
// Open pop-ups survive moving between pages: they are kept in this tab's
// sessionStorage with the number of the last event seen, and the next page
// shows them again and asks only for newer events.
//
// Snooze timing: the alert window's timer ticks every 10 seconds and a
// minute is 6 ticks. Tests shorten the tick by storing a number of
// milliseconds under the localStorage key "velmorant.snoozeTickMs".
'use strict';

(() => {
  const STORE_KEY = 'velmorant.popups';
  const TICK_KEY = 'velmorant.snoozeTickMs';
  const MARGIN = 5;      // pixels between tip boxes and the window's edges
  const STEP = 5;        // pixels per animation step
  const STEP_MS = 12;    // time per animation step
  const TICK_MS = 10000;
  const TICKS_PER_MINUTE = 6;
  const SNOOZE_MIN = 1;
  const SNOOZE_MAX = 10000;
  const SNOOZE_DEFAULT = 5;

  let texts = {};
  let instance = null;
  let lastSeq = 0;
  let source = null;
  let restored = false;
  let audio = null;
  // key ("<instance>-<seq>") -> { key, data, state: 'tip'|'alert'|'snoozed', ticksLeft, minutes }
  const popups = new Map();
  // The page-wide tip-box stack: its height, and a layer number that grows
  // each time a box does not fit and the stack starts again at the bottom.
  const stack = { height: 0, layer: 0, boxes: [] };
  let windowCount = 0;
  let topZ = 1000;
  // Tip boxes beyond this many wait, counted in the stack's bar, so that
  // the stack never covers the page.
  const MAX_TIPS = 3;
  let bar = null;

  // ---- closing in every page ----

  // Tells the program, which tells every other page and forgets them on a
  // reload. The token rides in every page's forms.
  function tellClosed(keys, all = false) {
    const token = document.querySelector('input[name="token"]');
    if (!token) return;
    const body = new URLSearchParams();
    for (const key of keys) body.append('key', key);
    if (all) body.set('all', '1');
    fetch('/popups/close', {
      method: 'POST',
      headers: { 'X-Velmorant-Token': token.value },
      body,
    }).catch(() => {});
  }

  // Closed elsewhere: goes here too, without telling anyone.
  function dismiss(key) {
    const popup = popups.get(key);
    if (!popup) return;
    popups.delete(key);
    clearInterval(popup.timer);
    if (popup.box) closeTip(popup.box, false);
    if (popup.win) popup.win.remove();
    save();
    refreshBar();
  }

  function waitingTips() {
    return [...popups.values()].filter((p) => p.state === 'tip' && !p.box);
  }

  // The bar over the stack: how many wait, and "close all".
  function refreshBar() {
    const shownTips = stack.boxes.filter((b) => !b.closing).length;
    const waiting = waitingTips();
    if (popups.size < 2) {
      if (bar) bar.hidden = true;
      return;
    }
    if (!bar) {
      bar = element('div', 'popup-stack-bar');
      bar.setAttribute('role', 'status');
      const count = element('span', 'popup-stack-count', '');
      const all = element('button', 'popup-close-all', texts.closeAll || 'Close all');
      all.type = 'button';
      all.addEventListener('click', () => {
        tellClosed([], true);
        for (const key of [...popups.keys()]) dismiss(key);
      });
      bar.append(count, all);
      document.body.append(bar);
    }
    bar.hidden = false;
    bar.querySelector('.popup-stack-count').textContent =
      waiting.length > 0 ? `+${waiting.length} ${texts.more || ''}` : '';
    bar.style.bottom = (MARGIN + (shownTips > 0 ? stack.height : 0)) + 'px';
  }

  // ---- keeping pop-ups across pages ----

  function save() {
    const items = [];
    for (const p of popups.values()) {
      items.push({ key: p.key, data: p.data, state: p.state, ticksLeft: p.ticksLeft ?? 0, minutes: p.minutes ?? SNOOZE_DEFAULT });
    }
    try {
      sessionStorage.setItem(STORE_KEY, JSON.stringify({ instance, seq: lastSeq, texts, items }));
    } catch (_) { /* storage full or off: pop-ups stay on this page only */ }
  }

  function load() {
    try {
      return JSON.parse(sessionStorage.getItem(STORE_KEY) || 'null');
    } catch (_) {
      return null;
    }
  }

  function seqOf(key) {
    const dash = key.lastIndexOf('-');
    return dash < 0 ? 0 : Number(key.slice(dash + 1)) || 0;
  }

  // ---- small helpers ----

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function animate(steps, each, done) {
    let step = 0;
    const timer = setInterval(() => {
      step += 1;
      each(step);
      if (step >= steps) {
        clearInterval(timer);
        if (done) done();
      }
    }, STEP_MS);
    return timer;
  }

  function tickMs() {
    const injected = Number(localStorage.getItem(TICK_KEY));
    return Number.isFinite(injected) && injected > 0 ? injected : TICK_MS;
  }

  function beep() {
    try {
      audio = audio || new AudioContext();
      if (audio.state === 'suspended') audio.resume();
      const tone = audio.createOscillator();
      const gain = audio.createGain();
      tone.frequency.value = 880;
      gain.gain.value = 0.08;
      tone.connect(gain).connect(audio.destination);
      tone.start();
      tone.stop(audio.currentTime + 0.15);
    } catch (_) { /* no sound available */ }
  }

  // Web addresses in the message become links. Only what is (or becomes)
  // an http or https address opens, in a new tab without a handle to us.
  const ADDRESS = /(?:https?:[\/\\]{2}|www\.)[^\s<>"'`]+/gi;

  function openableAddress(text) {
    let address = text.replace(/\\/g, '/');
    if (!address.includes(':')) address = 'http://' + address;
    return /^https?:\/\/[^/]/i.test(address) ? address : null;
  }

  function fillMessage(field, message) {
    const text = message.replace(/\r\n/g, '\n');
    let at = 0;
    for (const found of text.matchAll(ADDRESS)) {
      let address = found[0].replace(/[.,;:!?)\]}]+$/, '');
      const start = found.index;
      const url = openableAddress(address);
      if (!url) continue;
      field.append(text.slice(at, start));
      const link = element('a', 'popup-link', address);
      link.href = url;
      link.rel = 'noopener noreferrer';
      link.target = '_blank';
      link.addEventListener('click', (event) => {
        event.preventDefault();
        window.open(url, '_blank', 'noopener,noreferrer');
      });
      field.append(link);
      at = start + address.length;
    }
    field.append(text.slice(at));
  }

  // ---- the tip box ----

  function placeTip(box) {
    const height = box.offsetHeight;
    if (MARGIN + stack.height + height > window.innerHeight) {
      stack.height = 0;
      stack.layer += 1;
    }
    box.stackBase = stack.height;
    box.stackLayer = stack.layer;
    box.stackHeight = height;
    stack.height += height;
    stack.boxes.push(box);
  }

  function setBottom(box, bottom) {
    box.style.bottom = bottom + 'px';
  }

  function showTip(popup) {
    if (stack.boxes.filter((b) => !b.closing).length >= MAX_TIPS) {
      popup.box = null;  // waits for a place, counted in the bar
      refreshBar();
      return;
    }
    const box = element('div', 'popup-tip');
    box.setAttribute('role', 'status');
    box.dataset.key = popup.key;
    const close = element('button', 'popup-tip-close', '\u00d7');
    close.type = 'button';
    close.title = texts.closeTip || '';
    close.setAttribute('aria-label', texts.closeTip || 'Close');
    const link = element('a', 'popup-tip-text', popup.data.tip);
    link.href = '#';
    link.title = texts.tipHelp || '';
    const heading = element('strong', 'popup-tip-title', popup.data.title || '');
    link.prepend(heading);
    box.append(close, link);
    box.style.visibility = 'hidden';
    document.body.append(box);
    placeTip(box);

    // Slides up into place without taking the focus.
    const target = MARGIN + box.stackBase;
    const steps = Math.floor((box.stackHeight - 1) / STEP) + 1;
    setBottom(box, target - steps * STEP);
    box.style.visibility = '';
    box.slide = animate(steps, (step) => setBottom(box, target - (steps - step) * STEP), () => {
      box.dataset.shown = '1';
    });

    const closeTime = Number(popup.data.close_time) || 0;
    if (closeTime > 0) {
      let count = 0;
      box.timer = setInterval(() => {
        count += 1;
        if (count > closeTime) closeTip(box, true);
      }, 1000);
    }
    close.addEventListener('click', () => {
      tellClosed([popup.key]);
      closeTip(box, true);
    });
    link.addEventListener('click', (event) => {
      event.preventDefault();
      closeTip(box, false);
      popup.state = 'alert';
      showAlert(popup);
      save();
    });
    popup.box = box;
  }

  function closeTip(box, forget) {
    if (box.closing) return;
    box.closing = true;
    clearInterval(box.timer);
    clearInterval(box.slide);
    stack.boxes = stack.boxes.filter((b) => b !== box);
    if (box.stackLayer === stack.layer) stack.height = Math.max(0, stack.height - box.stackHeight);
    // The boxes above it come down, so that the stack never leaves a gap
    // that the next box would be placed over.
    for (const above of stack.boxes) {
      if (above.stackLayer !== box.stackLayer || above.stackBase < box.stackBase) continue;
      const from = MARGIN + above.stackBase;
      above.stackBase -= box.stackHeight;
      const to = MARGIN + above.stackBase;
      const steps = Math.max(1, Math.ceil((from - to) / STEP));
      clearInterval(above.slide);
      above.slide = animate(steps, (step) => setBottom(above, Math.max(to, from - step * STEP)));
    }
    // Slides out to the right.
    const width = box.offsetWidth + MARGIN;
    const steps = Math.floor((width - 1) / STEP) + 1;
    animate(steps, (step) => { box.style.right = (MARGIN - step * STEP) + 'px'; }, () => box.remove());
    if (forget) {
      popups.delete(box.dataset.key);
      save();
    }
    const popup = popups.get(box.dataset.key);
    if (popup && popup.box === box) popup.box = null;
    // The oldest waiting tip takes the place.
    const next = waitingTips().find((p) => p !== popup);
    if (next) showTip(next);
    refreshBar();
  }

  // ---- the alert window ----

  function raise(win) {
    if (win.classList.contains('top-most')) return;
    topZ += 1;
    win.style.zIndex = String(topZ);
  }

  function makeDraggable(win, handle) {
    handle.addEventListener('pointerdown', (event) => {
      if (event.target.closest('button')) return;
      const startX = event.clientX - win.offsetLeft;
      const startY = event.clientY - win.offsetTop;
      handle.setPointerCapture(event.pointerId);
      const move = (e) => {
        const left = Math.min(Math.max(0, e.clientX - startX), window.innerWidth - 40);
        const top = Math.min(Math.max(0, e.clientY - startY), window.innerHeight - 30);
        win.style.left = left + 'px';
        win.style.top = top + 'px';
      };
      const up = () => {
        handle.removeEventListener('pointermove', move);
        handle.removeEventListener('pointerup', up);
      };
      handle.addEventListener('pointermove', move);
      handle.addEventListener('pointerup', up);
    });
  }

  function showAlert(popup, takeFocus = true) {
    if (popup.win) {
      popup.win.hidden = false;
      raise(popup.win);
      return;
    }
    windowCount += 1;
    const id = 'popup-' + popup.key.replace(/[^A-Za-z0-9-]/g, '');
    const win = element('section', 'popup-alert');
    win.setAttribute('role', 'dialog');
    win.setAttribute('aria-labelledby', id + '-title');
    win.dataset.key = popup.key;

    const bar = element('header', 'popup-alert-bar');
    const title = element('span', 'popup-alert-title', popup.data.title || texts.alert || 'Alert');
    title.id = id + '-title';
    const x = element('button', 'popup-x', '\u00d7');
    x.type = 'button';
    x.setAttribute('aria-label', texts.close || 'Close');
    bar.append(title, x);

    const body = element('div', 'popup-alert-body');
    const lead = element('p', 'popup-alert-lead', texts.youHaveAnAlert || '');
    const message = element('div', 'popup-alert-message');
    message.tabIndex = 0;
    message.title = texts.messageHelp || '';
    message.setAttribute('role', 'textbox');
    message.setAttribute('aria-readonly', 'true');
    message.setAttribute('aria-multiline', 'true');
    fillMessage(message, popup.data.message || '');

    const snooze = element('div', 'popup-alert-snooze');
    snooze.title = texts.snoozeHelp || '';
    const label = element('label', '', (texts.snoozeFor || '') + ' ');
    label.htmlFor = id + '-minutes';
    const minutes = element('input', 'short');
    minutes.type = 'number';
    minutes.id = id + '-minutes';
    minutes.min = String(SNOOZE_MIN);
    minutes.max = String(SNOOZE_MAX);
    minutes.step = '1';
    minutes.value = String(popup.minutes ?? SNOOZE_DEFAULT);
    const unit = element('span', '', ' ' + (texts.minutes || '') + ' ');
    const snoozeButton = element('button', 'popup-snooze', texts.snooze || 'Snooze');
    snoozeButton.type = 'button';
    snoozeButton.title = texts.snoozeHelp || '';
    snooze.append(label, minutes, unit, snoozeButton);

    const buttons = element('div', 'popup-alert-buttons');
    const close = element('button', 'default popup-close', texts.close || 'Close');
    close.type = 'button';
    buttons.append(close);
    body.append(lead, message, snooze, buttons);
    win.append(bar, body);

    if (popup.data.is_top_most) {
      win.classList.add('top-most');
      win.style.left = '200px';
      win.style.top = '200px';
    } else {
      const offset = 24 * ((windowCount - 1) % 8);
      win.style.left = (140 + offset) + 'px';
      win.style.top = (110 + offset) + 'px';
      raise(win);
    }
    document.body.append(win);
    popup.win = win;

    const finish = () => {
      clearInterval(popup.timer);
      win.remove();
      popups.delete(popup.key);
      tellClosed([popup.key]);
      save();
      refreshBar();
    };
    x.addEventListener('click', finish);
    close.addEventListener('click', finish);
    win.addEventListener('pointerdown', () => raise(win));
    win.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') finish();
    });
    minutes.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        snoozeButton.click();
      }
    });
    minutes.addEventListener('input', () => minutes.setCustomValidity(''));
    snoozeButton.addEventListener('click', () => {
      const value = Number.parseInt(minutes.value, 10);
      if (!Number.isFinite(value) || value > SNOOZE_MAX) {
        minutes.setCustomValidity(texts.badSnooze || '');
        minutes.reportValidity();
        return;
      }
      // A negative (or zero) time counts as one minute.
      popup.minutes = Math.max(SNOOZE_MIN, value);
      minutes.value = String(popup.minutes);
      // Made while the user clicks, so that the beep may sound later.
      try { audio = audio || new AudioContext(); } catch (_) { audio = null; }
      startSnooze(popup, popup.minutes * TICKS_PER_MINUTE);
    });
    makeDraggable(win, bar);

    // A new alert takes the focus unless the user is typing; one shown
    // again on the next page leaves it where the page put it.
    const typing = document.activeElement && document.activeElement.matches('input, textarea, select');
    if (takeFocus && !typing) close.focus({ preventScroll: true });
  }

  function startSnooze(popup, ticks) {
    if (popup.timer) return;  // already running
    popup.state = 'snoozed';
    popup.ticksLeft = ticks;
    if (popup.win) popup.win.hidden = true;
    save();
    popup.timer = setInterval(() => {
      popup.ticksLeft -= 1;
      if (popup.ticksLeft > 0) {
        save();
        return;
      }
      clearInterval(popup.timer);
      popup.timer = null;
      popup.state = 'alert';
      showAlert(popup);
      beep();
      save();
    }, tickMs());
  }

  // ---- events ----

  function show(popup, takeFocus = true) {
    popups.set(popup.key, popup);
    if (popup.state === 'tip') {
      showTip(popup);
    } else if (popup.state === 'snoozed') {
      showAlert(popup, false);
      popup.win.hidden = true;
      startSnooze(popup, Math.max(1, popup.ticksLeft || 1));
    } else {
      showAlert(popup, takeFocus);
    }
    refreshBar();
  }

  function restore() {
    if (restored) return;
    restored = true;
    const kept = load();
    if (!kept || !Array.isArray(kept.items)) return;
    for (const item of kept.items) {
      if (!item || typeof item.key !== 'string' || popups.has(item.key) || !item.data) continue;
      show({ key: item.key, data: item.data, state: item.state, ticksLeft: item.ticksLeft, minutes: item.minutes }, false);
    }
  }

  function received(event) {
    const seq = seqOf(event.lastEventId || '');
    if (event.lastEventId && event.lastEventId.startsWith(instance + '-') && seq > lastSeq) lastSeq = seq;
  }

  function parse(event) {
    try {
      return JSON.parse(event.data);
    } catch (_) {
      return null;
    }
  }

  function connect() {
    if (source || typeof EventSource === 'undefined') return;
    const query = new URLSearchParams();
    if (instance) query.set('since', instance + '-' + lastSeq);
    const wanted = /^#alert-([A-Za-z0-9]+-\d+)$/.exec(location.hash);
    if (wanted) {
      query.set('open', wanted[1]);
      history.replaceState(null, '', location.pathname + location.search);
    }
    source = new EventSource('/events' + (query.toString() ? '?' + query : ''));
    source.addEventListener('hello', (event) => {
      const hello = parse(event);
      if (!hello) return;
      if (hello.instance !== instance) lastSeq = 0;  // the program was restarted
      instance = hello.instance;
      texts = hello.texts || texts;
      restore();
      for (const key of hello.closed || []) dismiss(key);
      save();
    });
    source.addEventListener('popup', (event) => {
      const data = parse(event);
      received(event);
      if (!data || popups.has(event.lastEventId)) return;
      show({ key: event.lastEventId, data, state: data.is_tip ? 'tip' : 'alert' });
      save();
    });
    source.addEventListener('open', (event) => {
      const data = parse(event);
      if (!data) return;
      const popup = popups.get(event.lastEventId);
      if (popup && popup.box) closeTip(popup.box, false);
      if (popup) {
        popup.state = 'alert';
        showAlert(popup);
      } else {
        show({ key: event.lastEventId, data, state: 'alert' });
      }
      save();
    });
    source.addEventListener('deleted', (event) => {
      received(event);
      save();
      // The list shows the notification no more.
      if (location.pathname === '/') location.reload();
    });
    source.addEventListener('closed', (event) => {
      received(event);
      const data = parse(event);
      for (const key of (data && data.keys) || []) dismiss(key);
      save();
    });
    source.addEventListener('titled', (event) => {
      received(event);
      const data = parse(event);
      if (!data || typeof data.title !== 'string') return;
      for (const key of data.keys || []) {
        const popup = popups.get(key);
        if (!popup) continue;
        popup.data.title = data.title;
        const heading = popup.box && popup.box.querySelector('.popup-tip-title');
        if (heading) heading.textContent = data.title;
        const title = popup.win && popup.win.querySelector('.popup-alert-title');
        if (title) title.textContent = data.title;
      }
      save();
    });
    source.addEventListener('run', (event) => {
      received(event);
      save();
      // The list refreshes the row of the notification that ran.
      const data = parse(event);
      if (data && typeof data.id === 'string') {
        window.dispatchEvent(new CustomEvent('velmorant:run', { detail: { id: data.id } }));
      }
    });
    source.addEventListener('superseded', () => {
      // A newer page took the stream; this one asks again when it is used.
      source.close();
      source = null;
    });
  }

  const reconnect = () => {
    if (document.visibilityState === 'visible') connect();
  };

  document.addEventListener('DOMContentLoaded', () => {
    const kept = load();
    if (kept && typeof kept.instance === 'string') {
      instance = kept.instance;
      lastSeq = Number(kept.seq) || 0;
      texts = kept.texts || {};
    }
    connect();
    window.addEventListener('focus', reconnect);
    document.addEventListener('visibilitychange', reconnect);

    // The pop-up preference: the close time counts only while its box is ticked.
    for (const input of document.querySelectorAll('input[data-enabled-by]')) {
      const box = document.getElementById(input.dataset.enabledBy);
      if (!box) continue;
      const sync = () => { input.disabled = !box.checked; };
      box.addEventListener('change', sync);
      sync();
    }
  });
})();
