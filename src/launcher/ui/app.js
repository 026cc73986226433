// Shared by every launcher page: the event channel from the launcher (MIREL._dispatch), the
// command channel to it (mirelPost), the fitting of the 1192 x 692 canvas to the window, the
// window band with its buttons, the theme pictures, error slots, busy states and dialogs.
//
// A page script calls MIREL.page({ screen, render, errorSlots, ... }) once; app.js sends
// "ready" when the document is loaded and calls render() after every event. Everything that
// comes from the launcher is data: it is placed with textContent, never parsed as markup.
(function () {
  'use strict';

  const DESIGN_WIDTH = 1192;
  const DESIGN_HEIGHT = 692;
  const DRAG_BAND_HEIGHT = 48;
  const DRAG_BAND_WIDTH = 1072;

  const MIREL = (window.MIREL = window.MIREL || {});
  const listeners = new Map();
  let pageOptions = { screen: 'main', render() {}, errorSlots: {}, crashDialog: false };

  // The latest event of each kind, so a page renders from one place whatever arrived first.
  MIREL.state = {
    status: null, servers: null, settings: null, features: null, theme: null, service: null, check: null, memory: null, hint: null,
    progress: null, control: null, ndaText: null, crash: null, busy: {}, uploadResults: [],
  };

  MIREL.on = function (type, handler) {
    if (!listeners.has(type)) listeners.set(type, []);
    listeners.get(type).push(handler);
  };

  // Sends one command. The bridge takes a JSON text; its promise resolves with null, and
  // failures come back as "error" events, so nothing here waits for it.
  MIREL.send = function (message) {
    const text = JSON.stringify(message);
    try {
      if (typeof window.mirelPost === 'function') {
        const result = window.mirelPost(text);
        if (result && typeof result.catch === 'function') result.catch(() => {});
      } else if (window.external && typeof window.external.invoke === 'function') {
        window.external.invoke(text);
      }
    } catch (ignored) {
      // A missing or broken bridge must not break the page; there is nobody to tell.
    }
  };

  MIREL.navigate = function (page) {
    MIREL.send({ type: 'navigate', page });
  };

  const stateKeyOf = {
    status: 'status', servers: 'servers', settings: 'settings', features: 'features',
    theme: 'theme', service: 'service', progress: 'progress', 'update.control': 'control',
    'nda.text': 'ndaText', 'crash.pending': 'crash', 'update.check': 'check', 'login.memory': 'memory', 'update.hint': 'hint',
  };

  MIREL._dispatch = function (event) {
    if (typeof event === 'string') {
      try { event = JSON.parse(event); } catch (ignored) { return; }
    }
    if (!event || typeof event !== 'object' || typeof event.type !== 'string') return;
    const key = stateKeyOf[event.type];
    if (key) MIREL.state[key] = event;
    if (event.type === 'busy' && typeof event.what === 'string') {
      MIREL.state.busy[event.what] = event.on === true;
    }
    if (event.type === 'crash.uploadResult') MIREL.state.uploadResults.push(event);
    if (event.type === 'theme') applyTheme(event);
    if (event.type === 'error') showError(event);
    if (event.type === 'status' || event.type === 'service' || event.type === 'settings') {
      renderFooter();
    }
    if (event.type === 'crash.pending' || event.type === 'crash.uploadResult') renderCrashDialog(event);
    for (const handler of listeners.get(event.type) || []) safely(() => handler(event));
    safely(() => pageOptions.render(event));
  };

  function safely(work) {
    try { work(); } catch (error) { if (window.console) console.error(error); }
  }

  MIREL.isBusy = function (what) {
    return MIREL.state.busy[what] === true;
  };

  MIREL.signedIn = function () {
    const status = MIREL.state.status;
    return !!(status && typeof status.username === 'string' && status.username !== '');
  };

  // ---- canvas fitting: the same arithmetic as the window's own fit ---------------------------

  function fitDesign(designWidth, designHeight, clientWidth, clientHeight) {
    if (designWidth <= 0 || designHeight <= 0 || clientWidth <= 0 || clientHeight <= 0) {
      return { scale: 1, offsetX: 0, offsetY: 0, width: 0, height: 0 };
    }
    const scale = Math.min(clientHeight / designHeight, clientWidth / designWidth);
    const width = Math.trunc(scale * designWidth + 0.5);
    const height = Math.trunc(scale * designHeight + 0.5);
    return {
      scale,
      offsetX: Math.trunc((clientWidth - width) / 2),
      offsetY: Math.trunc((clientHeight - height) / 2),
      width,
      height,
    };
  }

  window.MIRELFit = {
    designWidth: DESIGN_WIDTH,
    designHeight: DESIGN_HEIGHT,
    compute: fitDesign,
    fit() {
      const stage = document.getElementById('stage');
      if (!stage) return null;
      const fit = fitDesign(DESIGN_WIDTH, DESIGN_HEIGHT,
                            document.documentElement.clientWidth, document.documentElement.clientHeight);
      stage.style.transform =
        'translate(' + fit.offsetX + 'px, ' + fit.offsetY + 'px) scale(' + fit.scale + ')';
      return fit;
    },
  };

  // ---- theme pictures ------------------------------------------------------------------------

  // Only local files may replace the bundled pictures; anything else keeps them.
  function safePictureUrl(url) {
    return typeof url === 'string' && /^file:\/\/[^"'\\()\s<>]+$/.test(url) ? url : '';
  }

  function applyTheme(theme) {
    const logoUrl = safePictureUrl(theme.logo);
    for (const logo of document.querySelectorAll('img.logo')) {
      logo.src = logoUrl || logo.dataset.bundled;
    }
    const screens = theme.screens && typeof theme.screens === 'object' ? theme.screens : {};
    const screen = screens[pageOptions.screen];
    const backgroundUrl = screen && typeof screen === 'object' ? safePictureUrl(screen.background) : '';
    const backdrop = document.getElementById('backdrop');
    if (backdrop) backdrop.style.backgroundImage = backgroundUrl ? 'url("' + backgroundUrl + '")' : '';
  }

  // ---- errors --------------------------------------------------------------------------------

  // What the player reads for an error: the launcher's German text, with a few codes explained.
  MIREL.errorText = function (event) {
    const message = typeof event.message === 'string' ? event.message : '';
    if (event.code === 'steam_not_linked') {
      return 'Dieses Steam-Konto ist noch mit keinem Velmora-Konto verknüpft. Melde dich unten ' +
        'einmal mit deinem Konto an, um es zu verknüpfen.' + (message ? ' (' + message + ')' : '');
    }
    return message || 'Unbekannter Fehler (' + event.code + ')';
  };

  function errorSlotFor(code) {
    const slots = pageOptions.errorSlots || {};
    const id = slots[code] || slots['*'] || 'error-general';
    return document.getElementById(id) || document.getElementById('error-general');
  }

  function showError(event) {
    if (typeof event.code !== 'string') return;
    const slot = errorSlotFor(event.code);
    if (!slot) return;
    MIREL.showMessage(slot, MIREL.errorText(event), event.code);
  }

  MIREL.showMessage = function (slot, text, code) {
    if (typeof slot === 'string') slot = document.getElementById(slot);
    if (!slot) return;
    slot.textContent = text;
    slot.dataset.code = code || '';
    slot.hidden = false;
  };

  // Marks the empty ones of `fields` as invalid and the others as valid; when one is empty,
  // shows `text` in `slot`, focuses the first empty field and answers false.
  MIREL.requireFilled = function (fields, slot, text) {
    const missing = fields.filter((field) => field.value.trim() === '');
    for (const field of fields) field.setAttribute('aria-invalid', String(missing.includes(field)));
    if (!missing.length) return true;
    MIREL.showMessage(slot, text, 'local');
    missing[0].focus();
    return false;
  };

  // Clears the given slots (ids), or every error slot of the page.
  MIREL.clearErrors = function (...ids) {
    const slots = ids.length ? ids.map((id) => document.getElementById(id))
                             : Array.from(document.querySelectorAll('.error'));
    for (const slot of slots) {
      if (!slot) continue;
      slot.textContent = '';
      slot.dataset.code = '';
      slot.hidden = true;
    }
  };

  // ---- dialogs -------------------------------------------------------------------------------

  const openDialogs = [];

  MIREL.openDialog = function (dialog, onDismiss) {
    if (typeof dialog === 'string') dialog = document.getElementById(dialog);
    if (!dialog || openDialogs.some((entry) => entry.dialog === dialog)) return;
    openDialogs.push({ dialog, onDismiss, returnFocus: document.activeElement });
    dialog.hidden = false;
    const first = focusableIn(dialog)[0];
    if (first) first.focus();
  };

  MIREL.closeDialog = function (dialog) {
    if (typeof dialog === 'string') dialog = document.getElementById(dialog);
    const index = openDialogs.findIndex((entry) => entry.dialog === dialog);
    if (index < 0) return;
    const [entry] = openDialogs.splice(index, 1);
    dialog.hidden = true;
    if (entry.returnFocus && document.contains(entry.returnFocus)) entry.returnFocus.focus();
  };

  function focusableIn(root) {
    return Array.from(root.querySelectorAll(
      'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])'))
      .filter((element) => !element.disabled && !element.closest('[hidden]'));
  }

  document.addEventListener('keydown', (event) => {
    const top = openDialogs[openDialogs.length - 1];
    if (!top) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      const { dialog, onDismiss } = top;
      MIREL.closeDialog(dialog);
      if (onDismiss) onDismiss();
      return;
    }
    if (event.key === 'Tab') {  // keep the focus inside the open dialog
      const focusable = focusableIn(top.dialog);
      if (!focusable.length) return;
      const first = focusable[0];
      const last = focusable[focusable.length - 1];
      if (event.shiftKey && document.activeElement === first) { event.preventDefault(); last.focus(); }
      else if (!event.shiftKey && document.activeElement === last) { event.preventDefault(); first.focus(); }
      else if (!top.dialog.contains(document.activeElement)) { event.preventDefault(); first.focus(); }
    }
  });

  // ---- number and time texts -----------------------------------------------------------------

  function decimal(value, digits) {
    return value.toFixed(digits).replace('.', ',');
  }

  // Decimal units (1 MB = 1 000 000 bytes), as download speeds are usually given.
  MIREL.formatBytes = function (bytes) {
    if (!(bytes > 0)) return '0 B';
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let value = bytes;
    let unit = 0;
    while (value >= 1000 && unit < units.length - 1) { value /= 1000; unit += 1; }
    return (unit === 0 ? String(Math.round(value)) : decimal(value, value < 10 ? 2 : 1)) + ' ' + units[unit];
  };

  MIREL.formatSpeed = function (bytesPerSecond) {
    return bytesPerSecond > 0 ? MIREL.formatBytes(bytesPerSecond) + '/s' : '';
  };

  MIREL.formatDuration = function (seconds) {
    if (!(seconds > 0)) return '';
    const total = Math.ceil(seconds);
    const hours = Math.floor(total / 3600);
    const minutes = Math.floor((total % 3600) / 60);
    const rest = total % 60;
    if (hours > 0) return hours + ' Std. ' + minutes + ' Min.';
    if (minutes > 0) return minutes + ' Min. ' + rest + ' Sek.';
    return rest + ' Sek.';
  };

  MIREL.decimal = decimal;

  // ---- window chrome: band, buttons, brand, footer ------------------------------------------

  function element(tag, attributes, children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (name === 'text') node.textContent = value;
      else node.setAttribute(name, value);
    }
    for (const child of children || []) node.appendChild(child);
    return node;
  }
  MIREL.element = element;

  function buildChrome(frame) {
    const backdrop = element('div', { id: 'backdrop', class: 'backdrop', 'aria-hidden': 'true' });
    const shade = element('div', { class: 'shade', 'aria-hidden': 'true' });
    frame.insertBefore(shade, frame.firstChild);
    frame.insertBefore(backdrop, frame.firstChild);

    // The band moves the window; it holds no controls, so every press in it is a drag.
    const band = element('div', { id: 'drag-band', class: 'drag-band', 'aria-hidden': 'true' });
    band.style.width = DRAG_BAND_WIDTH + 'px';
    band.style.height = DRAG_BAND_HEIGHT + 'px';
    band.addEventListener('mousedown', (event) => {
      if (event.button === 0) { event.preventDefault(); MIREL.send({ type: 'window.drag' }); }
    });
    frame.appendChild(band);

    const brand = element('div', { class: 'brand' }, [
      element('img', { class: 'logo logo-small', src: 'assets/vmq-logo.png', 'data-bundled': 'assets/vmq-logo.png', alt: '' }),
      element('span', { class: 'brand-name', text: 'Velmora' }),
      element('span', { class: 'brand-page', text: pageOptions.title || '' }),
    ]);
    frame.appendChild(brand);

    const minimise = element('button', { type: 'button', id: 'window-minimize', class: 'window-button',
                                         title: 'Minimieren', 'aria-label': 'Fenster minimieren' });
    minimise.appendChild(element('span', { class: 'glyph-minimize', 'aria-hidden': 'true' }));
    minimise.addEventListener('click', () => MIREL.send({ type: 'window.minimize' }));
    const close = element('button', { type: 'button', id: 'window-close', class: 'window-button close',
                                      title: 'Schließen', 'aria-label': 'Launcher schließen' });
    close.appendChild(element('span', { class: 'glyph-close', 'aria-hidden': 'true' }));
    close.addEventListener('click', () => MIREL.send({ type: 'window.close' }));
    frame.appendChild(element('div', { class: 'window-buttons' }, [minimise, close]));

    const footer = element('footer', { class: 'footer' }, [
      element('span', { id: 'service', class: 'service', role: 'status' }, [
        element('span', { class: 'service-dot', 'aria-hidden': 'true' }),
        element('span', { id: 'service-text', text: 'Anmeldedienst wird geprüft …' }),
      ]),
      element('span', { id: 'server-status', class: 'server-status', hidden: '' }),
      element('span', { id: 'version', class: 'version', text: 'Spielversion —' }),
    ]);
    frame.appendChild(footer);
    frame.appendChild(element('p', { id: 'error-general', class: 'error error-general', role: 'alert', hidden: '' }));
  }

  // The status line in the players' words: "Anmeldedienst" in one word, and a connection that
  // failed says that it is the sign-in server that cannot be reached, with the transport's reason.
  MIREL.serviceText = function (service) {
    const text = typeof service.text === 'string' ? service.text.replace(/Anmelde-Dienst/g, 'Anmeldedienst') : '';
    if (service.online === true) return 'Anmeldedienst erreichbar';
    if (!text) return 'Anmeldedienst nicht erreichbar';
    return service.code === 'network' ? 'Anmeldedienst nicht erreichbar (' + text + ')' : text;
  };

  function renderFooter() {
    const service = MIREL.state.service;
    const serviceNode = document.getElementById('service');
    if (serviceNode && service) {
      serviceNode.classList.toggle('online', service.online === true);
      serviceNode.classList.toggle('offline', service.online !== true);
      document.getElementById('service-text').textContent = MIREL.serviceText(service);
    }
    const status = MIREL.state.status;
    if (status) {
      const version = document.getElementById('version');
      if (version) version.textContent = 'Spielversion ' + (status.version || '—');
      const serverStatus = document.getElementById('server-status');
      if (serverStatus) {
        serverStatus.textContent = status.serverStatus || '';
        serverStatus.hidden = !status.serverStatus;
      }
    }
  }

  // ---- crash reports: the question after a crash (pages that opt in) -------------------------

  function crashDialogNode() {
    return document.getElementById('crash-dialog');
  }

  function buildCrashDialog(frame) {
    const dialog = element('div', { id: 'crash-dialog', class: 'dialog-layer', hidden: '' }, [
      element('section', { class: 'dialog panel', role: 'dialog', 'aria-modal': 'true',
                           'aria-labelledby': 'crash-title', 'aria-describedby': 'crash-intro' }, [
        element('h2', { id: 'crash-title', text: 'Velmora wurde unerwartet beendet' }),
        element('p', { id: 'crash-intro', text: 'Beim letzten Spielen ist ein Absturzbericht entstanden. ' +
          'Wenn du ihn sendest, hilft das uns, den Fehler zu finden. Er enthält technische Daten ' +
          'über den Absturz, keine Passwörter.' }),
        element('ul', { id: 'crash-list', class: 'crash-list' }),
        element('label', { class: 'check' }, [
          element('input', { type: 'checkbox', id: 'crash-include-account' }),
          element('span', { text: 'Kontonamen mitsenden (für Rückfragen)' }),
        ]),
        element('label', { class: 'check' }, [
          element('input', { type: 'checkbox', id: 'crash-always' }),
          element('span', { text: 'Künftig immer senden, ohne zu fragen' }),
        ]),
        element('p', { id: 'crash-results', class: 'notice', role: 'status', hidden: '' }),
        element('div', { class: 'dialog-actions' }, [
          element('button', { type: 'button', id: 'crash-send', class: 'button primary', text: 'Bericht senden' }),
          element('button', { type: 'button', id: 'crash-discard', class: 'button', text: 'Nicht senden' }),
          element('button', { type: 'button', id: 'crash-never', class: 'button quiet', text: 'Nie senden' }),
          element('button', { type: 'button', id: 'crash-later', class: 'button quiet', text: 'Später' }),
        ]),
      ]),
    ]);
    frame.appendChild(dialog);
    dialog.querySelector('#crash-send').addEventListener('click', () => {
      MIREL.state.uploadResults = [];
      MIREL.send({ type: 'crash.upload', dir: '',
                   includeAccount: document.getElementById('crash-include-account').checked,
                   consent: document.getElementById('crash-always').checked ? 'always' : '' });
    });
    dialog.querySelector('#crash-discard').addEventListener('click', () => {
      MIREL.send({ type: 'crash.dismiss', dir: '' });
      MIREL.closeDialog(dialog);
    });
    dialog.querySelector('#crash-never').addEventListener('click', () => {
      MIREL.send({ type: 'crash.consent', consent: 'never' });
      MIREL.closeDialog(dialog);
    });
    dialog.querySelector('#crash-later').addEventListener('click', () => MIREL.closeDialog(dialog));
  }

  // "2024-05-01T20:11:03Z" reads as "01.05.2024, 20:11 Uhr" in the player's time zone;
  // anything else (a folder name, say) is shown as it came.
  function crashTime(text) {
    const match = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?Z$/.exec(String(text));
    if (!match) return String(text);
    const when = new Date(Date.UTC(+match[1], +match[2] - 1, +match[3], +match[4], +match[5], +(match[6] || 0)));
    if (Number.isNaN(when.getTime())) return String(text);
    const two = (value) => String(value).padStart(2, '0');
    return two(when.getDate()) + '.' + two(when.getMonth() + 1) + '.' + when.getFullYear() + ', ' +
      two(when.getHours()) + ':' + two(when.getMinutes()) + ' Uhr';
  }

  MIREL.describeCrash = function (report) {
    const parts = [];
    if (report.crashUtc) parts.push(crashTime(report.crashUtc));
    if (report.clientVersion) parts.push('Version ' + report.clientVersion);
    if (report.exceptionCode) parts.push('Code ' + report.exceptionCode);
    return parts.join(' · ') || 'Absturzbericht';
  };

  MIREL.describeUpload = function (result) {
    if (result.ok === true) {
      return 'Bericht gesendet' + (result.id ? ' (Vorgangsnummer ' + result.id + ')' : '') + '. Danke!';
    }
    return 'Senden fehlgeschlagen: ' + (result.error || ('HTTP ' + result.status));
  };

  let crashDismissedThisPage = false;

  function renderCrashDialog(event) {
    const dialog = crashDialogNode();
    if (!dialog) return;
    const pending = MIREL.state.crash;
    const reports = pending && Array.isArray(pending.reports) ? pending.reports : [];
    const list = document.getElementById('crash-list');
    list.textContent = '';
    for (const report of reports) {
      if (report && typeof report === 'object') {
        list.appendChild(element('li', { text: MIREL.describeCrash(report) }));
      }
    }
    const results = document.getElementById('crash-results');
    const lines = MIREL.state.uploadResults.map(MIREL.describeUpload);
    results.textContent = lines.join(' ');
    results.hidden = lines.length === 0;
    document.getElementById('crash-send').disabled = reports.length === 0;
    document.getElementById('crash-discard').disabled = reports.length === 0;
    const open = !dialog.hidden;
    if (!open && event.type === 'crash.pending' && pending.consent === 'ask' && reports.length > 0 &&
        !crashDismissedThisPage) {
      MIREL.openDialog(dialog, () => { crashDismissedThisPage = true; });
    } else if (open && event.type === 'crash.pending' && reports.length === 0 && lines.length === 0) {
      MIREL.closeDialog(dialog);
    }
  }

  // ---- start ---------------------------------------------------------------------------------

  MIREL.page = function (options) {
    pageOptions = Object.assign(pageOptions, options);
  };

  function start() {
    const frame = document.getElementById('frame');
    if (frame) {
      buildChrome(frame);
      if (pageOptions.crashDialog) buildCrashDialog(frame);
    }
    window.MIRELFit.fit();
    window.addEventListener('resize', () => window.MIRELFit.fit());
    // The window injects the outline before the page's scripts; it can clip only what exists.
    if (typeof window.__MIREL_APPLY_TORN === 'function') safely(() => window.__MIREL_APPLY_TORN());
    if (pageOptions.start) safely(() => pageOptions.start());
    safely(() => pageOptions.render({ type: 'start' }));
    MIREL.send({ type: 'ready' });
  }

  // Page scripts load deferred after this one; the document is complete only when it was
  // inserted late, otherwise DOMContentLoaded comes after every deferred script has run.
  if (document.readyState === 'complete') start();
  else document.addEventListener('DOMContentLoaded', start);
})();
