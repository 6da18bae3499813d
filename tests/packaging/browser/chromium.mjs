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
