// Shared by the browser end-to-end tests and the soak: cuts a page's media signalling connection
// the way a network fault would, while its peer connections live on.

/**
 * Makes the page remember its media signalling sockets; call before the page loads.
 * @param {{ addInitScript: Function }} page a Playwright page
 */
export function installMediaDrop(page) {
  return page.addInitScript(() => {
    const Native = window.WebSocket;
    const sockets = [];
    let held = false;
    window.WebSocket = class extends Native {
      constructor(url, protocols) {
        const signal = String(url).includes("/rtc");
        // While held, a new signalling socket dials a closed port: refused, as by a server that is away.
        super(signal && held ? String(url).replace(/^(wss?:\/\/)[^/]+/, (_m, scheme) => `${scheme}127.0.0.1:9`) : url, protocols);
        if (signal) sockets.push(this);
      }
    };
    window.__qvHoldMediaSignal = (on) => {
      held = on;
    };
    window.__qvDropMediaSignal = () => {
      const open = sockets.filter((ws) => ws.readyState === Native.OPEN);
      for (const ws of open) ws.close();
      sockets.splice(0, sockets.length, ...sockets.filter((ws) => ws.readyState !== Native.CLOSED));
      return open.length;
    };
  });
}

/**
 * Closes the page's open media signalling sockets; gives how many there were.
 * @param {{ evaluate: Function }} page
 * @returns {Promise<number>}
 */
export function dropMediaSignal(page) {
  return page.evaluate(() => window.__qvDropMediaSignal());
}

/**
 * While `on`, the page's new media signalling sockets are refused, so a dropped connection stays
 * away until the test lets it back.
 * @param {{ evaluate: Function }} page
 * @param {boolean} on
 */
export function holdMediaSignal(page, on) {
  return page.evaluate((v) => window.__qvHoldMediaSignal(v), on);
}
