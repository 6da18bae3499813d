// The owner's ways in besides typing the printed address, on a fresh launch (Form1 shown):
//  - a link to the printed address on a page of another site (a browser terminal, a chat,
//    notes) lands on the working program, as does one on a page of another port;
//  - a page on 127.0.0.1 cannot push the gate's cookie out of the jar; a tab whose cookie a
//    page on another port of the gate's address pushed out of the jar is told, on reload,
//    what to do, with no secret on the page, and the printed address lets it back in;
//  - an image, a frame or a fetch of the printed address from another page sets no cookie;
//  - each slip in opening the address (localhost, 127.0.0.1, [::1], an earlier launch's
//    token, a token off by a digit, no token) gets the same page that says what to do, with
//    no secret.
// Usage: node entry.mjs TOKEN_ADDRESS USER_DATA_DIR SCREENSHOT_DIR [EARLIER_TOKEN_ADDRESS]
import { drawnToplevels, launchOwnersBrowser } from './chromium.mjs';
import { controlOf, windowNamed } from './layout.mjs';
import { mkdirSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const [url, userDataDir, shotDir, earlierUrl] = process.argv.slice(2);
if (!url || !userDataDir || !shotDir) {
  console.error('usage: node entry.mjs TOKEN_ADDRESS USER_DATA_DIR SCREENSHOT_DIR [EARLIER_TOKEN_ADDRESS]');
  process.exit(2);
}
mkdirSync(shotDir, { recursive: true });
const FORM1 = windowNamed('Form1');
const FORM2 = windowNamed('Form2');
const WAIT_MS = 20000;
const token = new URL(url).searchParams.get('token');
const clean = new URL(url);
clean.search = '';

// The other pages, one handler on two servers: on 127.0.0.1, where other users' servers are,
// and under the name localhost, they are other sites; on the gate's own address they are
// another port of the same site (only someone who knows that address can serve there).
const notesPage = (req, res) => {
  if (req.url === '/flood') {
    // More than a browser keeps for one host: the oldest go, the gate's cookie first.
    res.writeHead(200, {
      'Content-Type': 'text/html',
      'Set-Cookie': Array.from({ length: 200 }, (_, i) => `flood${i}=x; Path=/`),
    });
    res.end('<!DOCTYPE html><title>flood</title>');
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html' });
  if (req.url === '/probe') {
    res.end('<!DOCTYPE html><title>probe</title><body><script>' +
      'let left = 3; const done = () => { if (--left === 0) document.title = "done"; };' +
      `const img = new Image(); img.onload = img.onerror = done; img.src = ${JSON.stringify(url)};` +
      `const frame = document.createElement("iframe"); frame.onload = done; frame.src = ${JSON.stringify(url)};` +
      'document.body.append(img, frame);' +
      `fetch(${JSON.stringify(url)}, { mode: "no-cors", credentials: "include" }).then(done, done);` +
      '</script>');
    return;
  }
  const target = req.url === '/plain' ? clean.href : url;
  res.end(`<!DOCTYPE html><title>notes</title><p><a id="open" href="${target}">twoforms</a></p>`);
};
const notes = http.createServer(notesPage);
await new Promise((resolve) => notes.listen(0, '127.0.0.1', resolve));
const besideGate = http.createServer(notesPage);
await new Promise((resolve) => besideGate.listen(0, clean.hostname, resolve));
// Whether this host has [::1], where the gate holds its port too.
const ipv6 = await new Promise((resolve) => {
  const probe = http.createServer();
  probe.once('error', () => resolve(false));
  probe.listen(0, '::1', () => probe.close(() => resolve(true)));
});
const otherSite = `http://localhost:${notes.address().port}`;
const otherLoopback = `http://127.0.0.1:${notes.address().port}`;
const otherPort = `http://${clean.hostname}:${besideGate.address().port}`;

const context = await launchOwnersBrowser(userDataDir);
let failures = 0;
const ok = (what) => console.log(`ok - ${what}`);
const notOk = (what) => { failures += 1; console.log(`not ok - ${what}`); };
const gateCookie = async () =>
  (await context.cookies(clean.href)).find((c) => /^twoforms_[0-9a-f]{32}$/.test(c.name));

try {
  const page = context.pages()[0] ?? await context.newPage();

  // The drawn toplevels: where each one's opaque frame is, and its size.
  const shown = async () => (await drawnToplevels(page).catch(() => []))
    .filter((t) => t.visible && t.frame)
    .map((t) => ({ left: t.left + t.frame.x, top: t.top + t.frame.y, w: t.frame.w, h: t.frame.h }));
  // The one form shown alone, by its width; the client area is the bottom of the frame.
  const alone = async (what, form) => {
    const deadline = Date.now() + WAIT_MS;
    for (;;) {
      const list = await shown();
      if (list.length === 1 && list[0].w === form.width && list[0].h > form.height) return list[0];
      if (Date.now() > deadline) {
        throw new Error(`${what} is not shown alone at ${page.url()}: ${JSON.stringify(list)}, ` +
          `the page says ${JSON.stringify((await page.textContent('body').catch(() => '')) ?? '')}`);
      }
      await page.waitForTimeout(100);
    }
  };
  const landed = async (what, form) => {
    await alone(form === FORM1 ? 'Form1' : 'Form2', form);
    if (page.url() !== clean.href) throw new Error(`${what}: landed on ${page.url()}`);
    const cookie = await gateCookie();
    if (!cookie?.httpOnly || cookie.sameSite !== 'Strict') {
      throw new Error(`${what}: the gate's cookie is ${JSON.stringify(cookie)}`);
    }
    ok(`${what}: the program at ${clean.href}, with an HttpOnly SameSite=Strict cookie`);
  };
  // The page a tab the gate does not let in is told what to do on: 403, the gate's own
  // headers, no secret, not the program. Returns its HTML.
  const explained = async (what, response, secrets) => {
    const headers = response.headers();
    const html = await response.text();
    const text = await page.textContent('body');
    const problems = [];
    if (response.status() !== 403) problems.push(`status ${response.status()}`);
    if (!/^text\/html/.test(headers['content-type'] ?? '')) problems.push(`type ${headers['content-type']}`);
    if (!/run\.sh or twoforms-browser printed/.test(text)) problems.push(`the text: ${JSON.stringify(text)}`);
    if (secrets.some((secret) => secret && html.includes(secret))) problems.push('a secret is on it');
    if (headers['cache-control'] !== 'no-store') problems.push(`Cache-Control ${headers['cache-control']}`);
    if (headers['x-frame-options'] !== 'DENY' ||
        !/frame-ancestors 'none'/.test(headers['content-security-policy'] ?? '') ||
        !/default-src 'none'/.test(headers['content-security-policy'] ?? '')) {
      problems.push(`its policy: ${headers['x-frame-options']}, ${headers['content-security-policy']}`);
    }
    if (await page.locator('canvas').count() !== 0) problems.push('the program is drawn');
    if (problems.length) throw new Error(`${what}: ${problems.join('; ')}`);
    return html;
  };
  const pages = new Set();

  const step = async (what, body) => {
    try {
      await body();
    } catch (e) {
      notOk(`${what}: ${e.message}`);
      await page.screenshot({ path: path.join(shotDir, 'entry-failure.png') }).catch(() => {});
    }
  };

  // 1. Another page's image, frame and fetch of the printed address: no cookie.
  await step('the printed address as a resource of other pages', async () => {
    for (const origin of [otherSite, otherLoopback, otherPort]) {
      const probe = await context.newPage();
      await probe.goto(`${origin}/probe`);
      await probe.waitForFunction(() => document.title === 'done', null, { timeout: WAIT_MS });
      await probe.close();
      const cookie = await gateCookie();
      if (cookie) throw new Error(`${origin}'s image, frame and fetch got the cookie`);
      ok(`${origin}'s image, frame and fetch of the printed address set no cookie`);
    }
  });

  // 1b. The owner's slips in opening the address, in a fresh tab each: the same page, which
  // says what to do, and no cookie.
  {
    const port = new URL(url).port;
    const wrong = token.slice(0, -1) + (token.endsWith('0') ? '1' : '0');
    const slips = [
      ['localhost', `http://localhost:${port}/`],
      ['localhost with the token', `http://localhost:${port}/?token=${token}`],
      ['127.0.0.1', `http://127.0.0.1:${port}/`],
      ['127.0.0.1 with the token', `http://127.0.0.1:${port}/?token=${token}`],
      ['a token off by a digit', `${clean.href}?token=${wrong}`],
      ['no token and no session', clean.href],
    ];
    if (ipv6) slips.push(['[::1] with the token', `http://[::1]:${port}/?token=${token}`]);
    else ok('# SKIP [::1]: no IPv6 loopback here');
    if (earlierUrl) {
      slips.push(['an earlier launch\'s token',
        `${clean.href}?token=${new URL(earlierUrl).searchParams.get('token')}`]);
    }
    for (const [what, address] of slips) {
      await step(what, async () => {
        const response = await page.goto(address);
        pages.add(await explained(what, response, [token]));
        if (await gateCookie()) throw new Error(`${what}: got the cookie`);
        ok(`${what}: the page that says what to do, 403, no-store, not frameable, no secret`);
      });
    }
  }

  // 2. A link to the printed address on a page of another site; Button1 works there.
  await step('a link on a page of another site', async () => {
    await page.goto(`${otherSite}/link`);
    const [entered] = await Promise.all([
      page.waitForResponse((r) => r.url() === url, { timeout: WAIT_MS }),
      page.waitForURL(clean.href, { timeout: WAIT_MS }), page.click('#open')]);
    await landed(`a link on ${otherSite}`, FORM1);
    // The page that moves on is the gate's own: no script, no cache, no frame around it.
    const headers = entered.headers();
    if (!/default-src 'none'/.test(headers['content-security-policy'] ?? '') ||
        !/frame-ancestors 'none'/.test(headers['content-security-policy'] ?? '') ||
        headers['cache-control'] !== 'no-store') {
      throw new Error(`the page that moves on: ${entered.status()} ${JSON.stringify(headers)}`);
    }
    const form1 = await alone('Form1', FORM1);
    const button = controlOf(FORM1, 'Button1');
    await page.mouse.click(form1.left + button.x + button.width / 2,
      form1.top + form1.h - FORM1.height + button.y + button.height / 2);
    await alone('Form2, after Button1,', FORM2);
    ok('Button1 opens Form2 in the tab the link opened');
  });

  // 3. A page on 127.0.0.1, where any user may serve, fills its own jar only; a page on
  // another port of the gate's address pushes the cookie out of the jar: the reloaded tab says
  // what happened and what to do, and shows no secret.
  await step('a flood from 127.0.0.1', async () => {
    const flood = await context.newPage();
    await flood.goto(`${otherLoopback}/flood`);
    await flood.close();
    if (!await gateCookie()) throw new Error('a page on 127.0.0.1 pushed the gate\'s cookie out');
    ok('a page on 127.0.0.1 leaves the gate\'s cookie in the jar');
  });
  await step('the cookie pushed out', async () => {
    const before = await gateCookie();
    const flood = await context.newPage();
    await flood.goto(`${otherPort}/flood`);
    await flood.close();
    if (await gateCookie()) throw new Error('the flood left the gate\'s cookie in the jar');
    ok('a page on another port pushed the gate\'s cookie out of the jar');
    const response = await page.reload();
    await page.screenshot({ path: path.join(shotDir, 'entry-explained.png') });
    pages.add(await explained('the reloaded tab', response, [token, before?.value]));
    ok('the reloaded tab explains, 403, no-store, not frameable, no token or cookie on it');
  });

  // 4. The printed address lets the tab back in, to the program as it was.
  await step('the printed address again', async () => {
    await page.goto(url);
    await landed('the printed address, opened again', FORM2);
  });

  // 5. A link to the plain address from another site is told what to do too.
  await step('a link to the plain address', async () => {
    await page.goto(`${otherSite}/plain`);
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url() === clean.href, { timeout: WAIT_MS }), page.click('#open')]);
    await page.waitForLoadState();
    const text = await page.textContent('body');
    if (response.status() !== 403 || !/run\.sh or twoforms-browser printed/.test(text)) {
      throw new Error(`${response.status()}, ${JSON.stringify(text)}`);
    }
    pages.add(await response.text());
    ok(`a link on ${otherSite} to the address without its token: the page that explains`);
  });

  // 6. Without any cookie, a link on a page of another port gets the tab in as well.
  await step('a link on a page of another port', async () => {
    await context.clearCookies();
    await page.goto(`${otherPort}/link`);
    await Promise.all([page.waitForURL(clean.href, { timeout: WAIT_MS }), page.click('#open')]);
    await landed(`a link on ${otherPort}`, FORM2);
  });

  // Wherever the tab slipped, it was told the same.
  if (pages.size === 1) ok('every slip got the same page');
  else notOk(`the slips got ${pages.size} different pages`);
} catch (e) {
  notOk(e.message);
} finally {
  await context.close();
  notes.close();
  besideGate.close();
}
process.exit(failures ? 1 : 0);
