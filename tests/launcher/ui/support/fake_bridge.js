// Stands in for the launcher window inside the page: runs before the page's own scripts, as
// the window's start-up script does, and records every message the page sends.
(() => {
  const sent = [];
  window.__fakeBridge = { sent };
  window.mirelPost = function (message) {
    let parsed = message;
    if (typeof message === 'string') {
      try { parsed = JSON.parse(message); } catch (error) { parsed = { unparsable: message }; }
    }
    sent.push(parsed);
    return Promise.resolve(null);
  };
  // The window's shim: window.external.invoke, a transparent page, the clip of the torn outline.
  if (!window.external) window.external = {};
  window.external.invoke = (message) => { if (typeof window.mirelPost === 'function') window.mirelPost(message); };
  if (document.documentElement) document.documentElement.style.background = 'transparent';
  window.__MIREL_APPLY_TORN = function () {
    if (!window.__MIREL_TORN_CLIP) return;
    for (const element of document.querySelectorAll('.torn')) {
      element.style.clipPath = window.__MIREL_TORN_CLIP;
      element.style.webkitClipPath = window.__MIREL_TORN_CLIP;
    }
  };
})();
