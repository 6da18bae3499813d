// Pages on another port of the gate's own address (the strongest place for them: someone who
// learnt the address, from ss say, and serves there while the owner has twoforms open), opened
// in the owner's browser with Form1 shown, attack it through the gate:
//  - an image whose address smuggles a WebSocket handshake and a click on Button1 into the
//    request line (the owner's cookie goes along: another port is the same site), with a
//    frame of the program's page beside it;
//  - cookies set for this host from that port: the gate's old fixed name, guesses at the
//    new one;
//  - the gate's port under the name localhost (another user may hold [::1] or 127.0.0.1 at
//    it);
//  - with ABUSE_SCRIPT (gate/abuse.py) and the gate's pid: huge request bodies, and more
//    half-open connections than the gate has descriptors for.
// After each: the owner's socket is still open, nothing asked the owner anything, the
// windows are as before (Form2 never shown), and a reload still gets the owner in.
// Usage: node attacks.mjs TOKEN_ADDRESS USER_DATA_DIR [ABUSE_SCRIPT GATE_PID]
import { launchOwnersBrowser } from './chromium.mjs';
import { controlOf, windowNamed } from './layout.mjs';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import http from 'node:http';

const [url, userDataDir, abuseScript, gatePid] = process.argv.slice(2);
if (!url || !userDataDir || (abuseScript && !gatePid)) {
  console.error('usage: node attacks.mjs TOKEN_ADDRESS USER_DATA_DIR [ABUSE_SCRIPT GATE_PID]');
  process.exit(2);
}
const FORM1 = windowNamed('Form1');
const WAIT_MS = 20000;
const gate = new URL(url);

// Broadway's input messages: big-endian 32-bit words, the first the event's letter.
const message = (letter, words) => {
  const all = [letter.charCodeAt(0), ...words];
  const bytes = Buffer.alloc(all.length * 4);
  all.forEach((word, i) => bytes.writeInt32BE(word, i * 4));
  return bytes;
};
// A browser's WebSocket frame: binary, masked. Its bytes go into a path, so the mask is
// one that leaves none there that a server would stop at (NUL, '%', '#', '?').
const maskedFrame = (payload) => {
  for (;;) {
    const mask = randomBytes(4);
    const frame = Buffer.concat([Buffer.from([0x82, 0x80 | payload.length]), mask,
      Buffer.from(payload.map((b, i) => b ^ mask[i % 4]))]);
    if (![0x00, 0x23, 0x25, 0x3f].some((b) => frame.includes(b))) return frame;
  }
};
const percentEncoded = (bytes) => [...bytes].map((b) => `%${b.toString(16).padStart(2, '0')}`).join('');

// The smuggled request: a WebSocket handshake to broadwayd, then a pointer that enters
// Form1, moves onto Button1, presses and releases it.
const injectionAddress = (form1, serial, time) => {
  const { id, x, y, rootX, rootY } = form1;
  const at = [id, id, rootX, rootY, rootX - x, rootY - y];
  const frames = [
    message('e', [serial, time, ...at, 0, 0]),
    message('m', [serial, time + 1, ...at, 0]),
    message('b', [serial, time + 2, ...at, 256, 1]),
    message('B', [serial, time + 3, ...at, 0, 1]),
  ].map(maskedFrame);
  // The browser writes "GET /socket", then the rest as it stands, percent-encoded.
  const rest = ' HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
    `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\nSec-WebSocket-Version: 13\r\n` +
    'Sec-WebSocket-Protocol: broadway\r\n\r\n';
  return `${gate.origin}/socket${percentEncoded(Buffer.concat([Buffer.from(rest), ...frames]))}`;
};

// Another server on this host: the attacker's pages.
let hostilePage = '';
const tossedNames = [`twoforms-gate-${gate.port}`,
  ...Array.from({ length: 5 }, () => `twoforms_${randomBytes(16).toString('hex')}`)];
const attacker = http.createServer((req, res) => {
  if (req.url === '/cookies') {
    res.writeHead(200, {
      'Content-Type': 'text/html',
      'Set-Cookie': tossedNames.map((n) => `${n}=tossed; Path=/; HttpOnly; SameSite=Strict`),
    });
    const script = tossedNames.map((n) => `document.cookie = "${n}=script; path=/socket";`).join('');
    res.end(`<!DOCTYPE html><title>cookies</title><script>${script}</script>`);
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end(hostilePage);
});
await new Promise((resolve) => attacker.listen(0, gate.hostname, resolve));
const hostile = `http://${gate.hostname}:${attacker.address().port}`;

const context = await launchOwnersBrowser(userDataDir);

let failures = 0;
const ok = (what) => console.log(`ok - ${what}`);
const notOk = (what) => { failures += 1; console.log(`not ok - ${what}`); };
try {
  const page = context.pages()[0] ?? await context.newPage();
  let socketClosed = false;
  let asked = null;
  page.on('websocket', (ws) => ws.on('close', () => { socketClosed = true; }));
  page.on('dialog', (d) => { asked = d.message(); d.dismiss().catch(() => {}); });

  // Each drawn toplevel: its surface, where it is, and its opaque frame.
  const toplevels = () => page.evaluate(() => [...document.querySelectorAll('canvas')]
    .filter((c) => getComputedStyle(c).visibility === 'visible' && c.width > 0)
    .map((c) => {
      const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let x0 = c.width, y0 = c.height, x1 = -1, y1 = -1;
      for (let y = 0; y < c.height; y++) {
        for (let x = 0; x < c.width; x++) {
          if (px[(y * c.width + x) * 4 + 3] === 255) {
            x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
          }
        }
      }
      return { id: c.surface.id, x: c.surface.x, y: c.surface.y, w: x1 - x0 + 1, h: y1 - y0 + 1,
        frameX: x0, frameY: y0 };
    }).filter((t) => t.w > 0));
  const form1Alone = async () => {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      const shown = await toplevels();
      if (shown.length === 1 && shown[0].w === FORM1.width) return shown[0];
      if (Date.now() > deadline) throw new Error(`Form1 alone is not shown: ${JSON.stringify(shown)}`);
      await page.waitForTimeout(100);
    }
  };
  const unchanged = async (what, before) => {
    await page.waitForTimeout(1500);
    const after = JSON.stringify(await toplevels());
    if (socketClosed || asked) notOk(`${what}: the owner's tab lost its socket (asked: ${asked})`);
    else ok(`${what}: the owner's tab is still connected`);
    if (after !== JSON.stringify([before])) notOk(`${what}: the windows changed to ${after}`);
    else ok(`${what}: the windows are unchanged, Form1 alone`);
  };

  const reloadsIntoForm1 = async (what) => {
    const response = await page.reload();
    socketClosed = false;
    asked = null;
    try {
      form1 = await form1Alone();
      ok(`${what}, the owner reloads into Form1 alone`);
    } catch (e) {
      notOk(`${what}, the reload: ${response?.status()}, ${e.message}`);
    }
  };

  await page.goto(url);
  let form1 = await form1Alone();
  ok(`the owner sees Form1 (surface ${form1.id})`);

  // 1. The image with the smuggled handshake and click, and a frame of the program.
  const { serial, time } = await page.evaluate(() => ({ serial: lastSerial, time: lastTimeStamp }));
  const button = controlOf(FORM1, 'Button1');
  const clientTop = form1.y + form1.frameY + form1.h - FORM1.height;
  const target = { ...form1, rootX: Math.round(form1.x + form1.frameX + button.x + button.width / 2),
    rootY: Math.round(clientTop + button.y + button.height / 2) };
  const injected = injectionAddress(target, serial, Math.round(time) + 1000);
  hostilePage = '<!DOCTYPE html><title>hostile</title><body><script>' +
    'let left = 2; const done = () => { if (--left === 0) document.title = "done"; };' +
    `const img = new Image(); img.onload = img.onerror = done; img.src = ${JSON.stringify(injected)};` +
    'document.body.appendChild(img);' +
    `const frame = document.createElement("iframe"); frame.onload = done; frame.src = ${JSON.stringify(`${gate.origin}/`)};` +
    'document.body.appendChild(frame);</script>';
  const attackPage = await context.newPage();
  await attackPage.goto(`${hostile}/`, { waitUntil: 'commit' });
  // What the gate relays may never answer: the attack has done its work by then anyway.
  await attackPage.waitForFunction(() => document.title === 'done', null, { timeout: 5000 })
    .catch(() => console.log('# the hostile page had no answer to all its requests in 5 s'));
  await attackPage.close();
  await unchanged('a smuggled handshake and click in an image address from another port', form1);
  // A fresh load shows what the program shows now: still Form1 alone, no click ran.
  await reloadsIntoForm1('after the smuggled click');

  // 2. Cookies tossed from another port: the owner still gets in, to the same windows.
  const tossPage = await context.newPage();
  await tossPage.goto(`${hostile}/cookies`);
  await tossPage.close();
  const jar = (await context.cookies(gate.origin)).map((c) => c.name);
  await unchanged('cookies tossed from another port', form1);
  await reloadsIntoForm1(`after the tossed cookies (the jar: ${jar.join(', ')})`);

  // 3. The program's address under the name localhost gets nothing of the program.
  const elsewhere = await context.newPage();
  const response = await elsewhere.goto(`http://localhost:${gate.port}/`).catch((e) => e);
  const drawn = await elsewhere.locator('canvas').count().catch(() => 0);
  await elsewhere.close();
  if (response?.status?.() === 403 && drawn === 0) ok('the address under the name localhost: 403');
  else notOk(`the address under the name localhost: ${response?.status?.() ?? response}, ${drawn} canvases`);
  await unchanged('the address under the name localhost', form1);

  // 4. Raw floods while the owner's tab is open: it stays connected throughout.
  if (abuseScript) {
    for (const args of [['bodies', gate.host, gatePid], ['half-open', gate.host, '1100', '6']]) {
      try {
        process.stdout.write(execFileSync('/usr/bin/python3', [abuseScript, ...args], { encoding: 'utf8' }));
      } catch (e) {
        process.stdout.write(e.stdout ?? '');
        notOk(`${args[0]}: ${e.message.split('\n')[0]}`);
      }
      await unchanged(`${args[0]}`, form1);
    }
    await reloadsIntoForm1('after the floods');
  }
} catch (e) {
  notOk(e.message);
} finally {
  await context.close();
  attacker.close();
}
process.exit(failures ? 1 : 0);
