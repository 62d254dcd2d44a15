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
    window.WebSocket = class extends Native {
      constructor(url, protocols) {
        super(url, protocols);
        if (String(url).includes("/rtc")) sockets.push(this);
      }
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
