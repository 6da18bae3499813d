// Drives twoforms, served by broadwayd behind the gate, through Debian's chromium: opens the
// address with its token, goes the whole path, then tries the program's WebSocket from a
// page of another loopback origin in the same browser.
// Usage: node drive.mjs TOKEN_ADDRESS SCREENSHOT_DIR USER_DATA_DIR
// Broadway gives each toplevel surface its own absolutely positioned <canvas>; GTK draws
// the title bar and shadow into it, so the client area is found from the canvas pixels.
import { drawnToplevels, launchOwnersBrowser } from './chromium.mjs';
import { controlOf, windowNamed } from './layout.mjs';
import { mkdirSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const [url, shotDir, userDataDir] = process.argv.slice(2);
if (!url || !shotDir || !userDataDir) {
  console.error('usage: node drive.mjs TOKEN_ADDRESS SCREENSHOT_DIR USER_DATA_DIR');
  process.exit(2);
}
mkdirSync(shotDir, { recursive: true });

// Client sizes and control rectangles as the program defines them.
const FORM1 = windowNamed('Form1');
const FORM2 = windowNamed('Form2');
const WAIT_MS = 20000;

const context = await launchOwnersBrowser(userDataDir);

let failed = false;
try {
  const page = context.pages()[0] ?? await context.newPage();
  // Every WebSocket frame the program's page sends, and whether its socket ever closes.
  const sentFrames = [];
  let programSocketClosed = false;
  page.on('websocket', (ws) => {
    ws.on('framesent', ({ payload }) => sentFrames.push([...Buffer.from(payload)]));
    ws.on('close', () => { programSocketClosed = true; });
  });
  let disconnectedAlert = false;
  page.on('dialog', (d) => { disconnectedAlert = true; d.dismiss().catch(() => {}); });

  // 0. The token address trades the token for a cookie and lands on the clean address.
  const clean = new URL(url);
  clean.search = '';
  await page.goto(url);
  if (page.url() !== clean.href) throw new Error(`landed on ${page.url()}, not ${clean.href}`);
  const cookies = await context.cookies(clean.href);
  const gateCookie = cookies.find((c) => /^twoforms_[0-9a-f]{32}$/.test(c.name));
  if (!gateCookie || !gateCookie.httpOnly || gateCookie.sameSite !== 'Strict' ||
      gateCookie.value === new URL(url).searchParams.get('token')) {
    throw new Error(`the gate's cookie: ${JSON.stringify(cookies)}`);
  }
  console.log(`ok - the token address landed on ${clean.href} with an HttpOnly SameSite=Strict cookie`);

  // Every visible, drawn toplevel, with the bounding box of its opaque pixels.
  const toplevels = () => drawnToplevels(page);

  // Polls until pick(toplevels) returns something, or fails at the deadline.
  const waitFor = async (what, pick) => {
    const deadline = Date.now() + WAIT_MS;
    let last = [];
    for (;;) {
      last = await toplevels();
      const found = pick(last);
      if (found) return found;
      if (Date.now() > deadline) {
        throw new Error(`timed out waiting for ${what}; toplevels: ${JSON.stringify(last)}`);
      }
      await page.waitForTimeout(100);
    }
  };
  const drawn = (t) => t.visible && t.frame;
  const bySerial = (list, serial) => list.find((t) => t.serial === serial);

  // Page point of a control's centre: the client area is the bottom of the frame.
  const centreOf = (t, client, control) => {
    const clientLeft = t.left + t.frame.x;
    const clientTop = t.top + t.frame.y + t.frame.h - client.height;
    return {
      x: clientLeft + control.x + control.width / 2,
      y: clientTop + control.y + control.height / 2,
    };
  };
  const step = (name) => console.log(`ok - ${name}`);
  const shot = (name) => page.screenshot({ path: path.join(shotDir, `${name}.png`) });

  // 1. Form1 alone, its frame exactly as wide as its client area, with a title bar above.
  const form1 = await waitFor('Form1', (l) => {
    const shown = l.filter(drawn);
    return shown.length === 1 && shown[0].frame.w === FORM1.width &&
      shown[0].frame.h > FORM1.height ? shown[0] : null;
  });
  const titleBar = form1.frame.h - FORM1.height;
  step(`Form1 drawn, frame ${form1.frame.w}x${form1.frame.h}`);
  await shot('1-form1');

  // 2. Button1 opens Form2 and hides Form1.
  let at = centreOf(form1, FORM1, controlOf(FORM1, 'Button1'));
  await page.mouse.click(at.x, at.y);
  const form2 = await waitFor('Form2 with Form1 hidden', (l) => {
    const shown = l.filter(drawn);
    const f1 = bySerial(l, form1.serial);
    return shown.length === 1 && shown[0].serial !== form1.serial && f1 && !f1.visible &&
      shown[0].frame.w === FORM2.width && shown[0].frame.h === FORM2.height + titleBar
      ? shown[0] : null;
  });
  step(`Form2 drawn, frame ${form2.frame.w}x${form2.frame.h}; Form1 hidden`);
  await shot('2-form2');

  // 3. SpeedButton1 opens the dialog over Form2. The input frames of this click are kept
  // for the other origin's page to replay.
  const framesBeforeClick = sentFrames.length;
  at = centreOf(form2, FORM2, controlOf(FORM2, 'SpeedButton1'));
  await page.mouse.click(at.x, at.y);
  const dialog = await waitFor('the dialog over Form2', (l) => {
    const shown = l.filter(drawn);
    const d = shown.find((t) => t.serial > form2.serial);
    return shown.length === 2 && bySerial(shown, form2.serial) && d ? d : null;
  });
  step(`dialog drawn, frame ${dialog.frame.w}x${dialog.frame.h}`);

  // 4. Typed text reaches the dialog's text field: its pixels change.
  // The dialog's canvas as it is now: the newest visible one but Form2's, looked up each
  // time, since the one first seen may have been replaced by then.
  const pixels = () => page.evaluate((form2Serial) => {
    const canvases = [...document.querySelectorAll('canvas')].filter((c) =>
      Number(c.dataset.serial) !== form2Serial && c.width > 0 &&
      getComputedStyle(c).visibility === 'visible');
    return canvases.length ? canvases[canvases.length - 1].toDataURL() : null;
  }, form2.serial);
  const before = await pixels();
  await page.keyboard.type('hello broadway');
  const deadline = Date.now() + WAIT_MS;
  while ((await pixels()) === before) {
    if (Date.now() > deadline) throw new Error('typing did not change the dialog');
    await page.waitForTimeout(100);
  }
  // The picture once the whole text is drawn: the same twice in a row.
  for (let last = null, now = await pixels(); now !== last;) {
    if (Date.now() > deadline) throw new Error('the dialog never stopped changing');
    await page.waitForTimeout(250);
    [last, now] = [now, await pixels()];
  }
  step('typed text drawn in the dialog');
  await shot('3-dialog');

  // 5. Enter accepts the dialog: it goes, Form2 stays, Form1 stays hidden.
  await page.keyboard.press('Enter');
  await waitFor('the dialog to close', (l) => {
    const shown = l.filter(drawn);
    return shown.length === 1 && shown[0].serial === form2.serial ? shown[0] : null;
  });
  step('Enter closed the dialog; Form2 remains');
  const clickFrames = sentFrames.slice(framesBeforeClick);

  // 6. A page on another port of the gate's address, in the same browser (so the cookie goes
  // with its requests: cookies do not tell ports apart), opens the program's WebSocket and, if
  // it opens, replays the SpeedButton1 click. The gate must refuse the handshake.
  const attacker = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!DOCTYPE html><title>another origin</title>');
  });
  await new Promise((resolve) => attacker.listen(0, clean.hostname, resolve));
  try {
    const attackPage = await context.newPage();
    await attackPage.goto(`http://${clean.hostname}:${attacker.address().port}/`);
    const attack = await attackPage.evaluate(({ socketUrl, frames }) => new Promise((resolve) => {
      const ws = new WebSocket(socketUrl, 'broadway');
      let opened = false;
      ws.onopen = () => {
        opened = true;
        for (const f of frames) ws.send(new Uint8Array(f).buffer);
        setTimeout(() => ws.close(), 2000);
      };
      ws.onclose = (e) => resolve({ opened, code: e.code });
    }), { socketUrl: `ws://${clean.host}/socket`, frames: clickFrames });
    if (attack.opened) throw new Error(`the other origin's WebSocket opened (${clickFrames.length} frames replayed)`);
    await attackPage.close();
    step(`the other origin's WebSocket got no connection (close code ${attack.code})`);
  } finally {
    attacker.close();
  }

  // 7. The program got no input from it: the page's own socket is still open, and a fresh
  // load shows Form2 alone, without a second dialog.
  if (programSocketClosed || disconnectedAlert) throw new Error('the program page lost its socket');
  await page.reload();
  await waitFor('Form2 alone after a reload', (l) => {
    const shown = l.filter(drawn);
    return shown.length === 1 && shown[0].frame.w === FORM2.width &&
      shown[0].frame.h === FORM2.height + titleBar ? shown[0] : null;
  });
  step('after the attempt the program shows Form2 alone, as before');
} catch (e) {
  failed = true;
  console.error(`not ok - ${e.message}`);
  try {
    const page = context.pages()[0];
    if (page) await page.screenshot({ path: path.join(shotDir, 'failure.png') });
  } catch { /* the failure itself is what matters */ }
} finally {
  await context.close();
}
process.exit(failed ? 1 : 0);
