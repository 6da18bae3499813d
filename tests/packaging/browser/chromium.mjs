// The owner's browser in the browser tests: Debian's chromium, headless, with a profile of
// its own, and none of the background traffic that a closed network would refuse.
import { chromium } from 'playwright-core';

export function launchOwnersBrowser(userDataDir) {
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1024, height: 720 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Every visible, drawn toplevel: its page rectangle and the bounding box of its opaque
// pixels (the window frame, without the translucent shadow). Canvases get a stable
// serial the first time they are seen, in creation order.
export const drawnToplevels = (page) => page.evaluate(() => {
  window.twoformsSerial ??= 0;
  return [...document.querySelectorAll('canvas')].map((c) => {
    if (!c.dataset.serial) c.dataset.serial = String(++window.twoformsSerial);
    const visible = getComputedStyle(c).visibility === 'visible';
    const r = c.getBoundingClientRect();
    let frame = null;
    if (visible && c.width > 0 && c.height > 0) {
      const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let x0 = c.width, y0 = c.height, x1 = -1, y1 = -1;
      for (let y = 0; y < c.height; y++) {
        for (let x = 0; x < c.width; x++) {
          if (px[(y * c.width + x) * 4 + 3] === 255) {
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
            if (y > y1) y1 = y;
          }
        }
      }
      if (x1 >= 0) frame = { x: x0, y: y0, w: x1 - x0 + 1, h: y1 - y0 + 1 };
    }
    return { serial: Number(c.dataset.serial), visible, left: r.left, top: r.top, frame };
  });
});
