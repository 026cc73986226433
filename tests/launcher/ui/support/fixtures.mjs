// Events as the launcher sends them, for a signed-in player with two worlds (the demo data).
export const signedOutStatus = {
  type: 'status', phase: 'login', username: '', channel: 'live', canUseTestChannel: false,
  serverStatus: '', version: '1.4.2',
};
export const signedOutServers = {
  type: 'servers', items: [], selected: '', nda: { required: false, version: '', title: '' },
};
export const status = (phase, extra = {}) => ({
  type: 'status', phase, username: 'Sturmfalke', channel: 'live', canUseTestChannel: true,
  serverStatus: '', version: '1.4.2', ...extra,
});
export const servers = (extra = {}) => ({
  type: 'servers',
  items: [
    { name: 'Vodez', address: '127.0.0.1:11677', kind: 'live', description: 'Vodez-Welt' },
    { name: 'Vodez-Test', address: '127.0.0.1:11680', kind: 'test', description: 'Testserver des Teams' },
  ],
  selected: 'Vodez',
  nda: { required: false, version: '', title: '' },
  ...extra,
});
export const settings = (extra = {}) => ({
  type: 'settings', installDir: '/home/spieler/Velmora/Spiel', language: 'de', channel: 'live',
  bandwidth: 0, steamLinked: false, username: 'Sturmfalke', canUseTestChannel: true, testChannelConfigured: true,
  ...extra,
});
export const service = (online = true) => ({
  type: 'service', online, text: online ? 'Anmelde-Dienst erreichbar' : 'Verbindung fehlgeschlagen',
  code: online ? '' : 'network',
});
export const features = (steam = true, steamInstalled = true) =>
  ({ type: 'features', steam, steamInstalled, steamName: steam ? 'Sturmfalke_Steam' : '' });
export const noCrashes = { type: 'crash.pending', consent: 'ask', reports: [] };
export const crashes = (consent = 'ask') => ({
  type: 'crash.pending', consent,
  reports: [
    { dir: '/home/spieler/.config/mirel-client/crashes/2024-05-01T20-11-03', buildId: 'b1402',
      clientVersion: '1.4.2', exceptionCode: '0xC0000005', crashUtc: '2024-05-01T20:11:03Z' },
  ],
});
export const progress = (kind, extra = {}) => ({
  type: 'progress', kind, bytesDone: 0, bytesTotal: 0, message: '', speedBps: 0, etaSeconds: 0,
  runBytesDone: 0, runBytesTotal: 0, ...extra,
});
export const busy = (what, on) => ({ type: 'busy', what, on });
export const error = (code, message) => ({ type: 'error', code, message });

// What the launcher answers to "ready" while signed in on a page of the given phase.
export const readyAnswer = (phase) => [status(phase), servers(), settings(), service(true), features(true), noCrashes];
export const readyAnswerSignedOut = [signedOutStatus, signedOutServers,
  settings({ username: '', canUseTestChannel: false }), service(true), features(true), noCrashes];
