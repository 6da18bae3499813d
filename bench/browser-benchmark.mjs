#!/usr/bin/env node
// Benchmarks browser mode: twoforms on broadwayd served bare on a loopback TCP port (no gate,
// open to every local user: here only as the floor) against the launcher, broadwayd behind
// the gate, interleaved, in headless chromium. Times are taken inside the page, from the
// input event's own handler (mouseup, or keydown for Escape) to the first draw on the canvas
// of the new window (for Escape: until the dialog's canvas is hidden or removed); a page
// load is timed from the navigation's start to Form1's first draw. Each round starts each
// server afresh and goes: three page loads, Button1 -> Form2, then K dialog cycles.
// Prints a Markdown table of medians and 90th percentiles with their ratios and budgets.
// Times are reported, never judged: the status is 0 unless the benchmark could not run.
//
// Usage: browser-benchmark.mjs --twoforms BIN --gate BIN --serve SERVE_SCRIPT
//          --node-dir DIR [--quick] [--rounds N] [--cycles K] [--keep DIR]
//   DIR: the browser tests' folder in the build tree (chromium.mjs and its node_modules, and
//   layout.mjs with the build's layout.json, where the clicks' positions come from).
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

const { values: opt } = parseArgs({
  options: {
    twoforms: { type: 'string' }, gate: { type: 'string' }, serve: { type: 'string' },
    'node-dir': { type: 'string' }, quick: { type: 'boolean' },
    rounds: { type: 'string' }, cycles: { type: 'string' }, keep: { type: 'string' },
  },
});
const usage = 'usage: browser-benchmark.mjs --twoforms BIN --gate BIN --serve SCRIPT ' +
  '--node-dir DIR [--quick] [--rounds N] [--cycles K] [--keep DIR]';
for (const name of ['twoforms', 'gate', 'serve', 'node-dir']) {
  if (!opt[name]) {
    console.error(`browser-benchmark: --${name} is missing\n${usage}`);
    process.exit(2);
  }
}
for (const name of ['twoforms', 'gate', 'serve']) opt[name] = path.resolve(opt[name]);
const rounds = Number(opt.rounds ?? (opt.quick ? 2 : 15));
const cycles = Number(opt.cycles ?? (opt.quick ? 2 : 10));
if (!(rounds >= 1 && cycles >= 1)) {
  console.error(`browser-benchmark: rounds and cycles must be positive\n${usage}`);
  process.exit(2);
}
const WAIT_MS = 20000;
// Lets the previous step's drawing finish so that it is not timed with the next input;
// nothing depends on it for correctness.
const SETTLE_MS = 300;
// Timed page loads per round: the program's state does not change with them, and they vary
// the most.
const LOADS = 3;

class BenchError extends Error {}

// ---- The layout: the build's layout.json, copied beside the browser tests ----

async function readLayout(nodeDir) {
  const { windowNamed, controlOf } = await import(pathToFileURL(path.join(nodeDir, 'layout.mjs')));
  try {
    const form1 = windowNamed('Form1');
    const form2 = windowNamed('Form2');
    return { form1, button1: controlOf(form1, 'Button1'), form2,
      speedButton1: controlOf(form2, 'SpeedButton1') };
  } catch (e) {
    throw new BenchError(e.message);
  }
}

// ---- The two ways of serving ----

// A private session for everything started here and for the browser.
function privateEnvironment(root) {
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'GTK_THEME', 'GDK_SCALE', 'GDK_DPI_SCALE',
    'GTK_MODULES', 'GTK_DEBUG', 'GDK_DEBUG', 'XAUTHORITY', 'SESSION_MANAGER',
    'DBUS_SESSION_BUS_ADDRESS', 'AT_SPI_BUS_ADDRESS', 'XDG_SESSION_TYPE', 'XDG_CURRENT_DESKTOP',
    'DESKTOP_SESSION', 'BROADWAY_DISPLAY', 'GDK_BACKEND']) delete process.env[name];
  const dirs = { HOME: 'home', XDG_CONFIG_HOME: 'config', XDG_CACHE_HOME: 'cache',
    XDG_DATA_HOME: 'data', XDG_RUNTIME_DIR: 'runtime' };
  for (const [name, dir] of Object.entries(dirs)) {
    process.env[name] = path.join(root, dir);
    mkdirSync(process.env[name], { recursive: true, mode: 0o700 });
  }
  Object.assign(process.env, { LC_ALL: 'C.UTF-8', GSETTINGS_BACKEND: 'memory', NO_AT_BRIDGE: '1' });
  // A steady text cursor: the dialog's entry does not redraw by itself.
  mkdirSync(path.join(process.env.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true });
  writeFileSync(path.join(process.env.XDG_CONFIG_HOME, 'gtk-3.0', 'settings.ini'),
    '[Settings]\ngtk-cursor-blink=false\n');
}

const started = new Set();

// Starts a process in a group of its own, which stop() ends; it dies with this script too.
function start(argv, env, log, { out = log, deathSignal = 'KILL' } = {}) {
  const child = spawn('setpriv', ['--pdeathsig', deathSignal, ...argv], {
    env, detached: true, stdio: ['ignore', out, log],
  });
  child.exited = new Promise((resolve) => child.on('exit', resolve));
  started.add(child);
  return child;
}

async function stop(child) {
  if (child.exitCode === null && child.signalCode === null) {
    try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone already */ }
    const timer = setTimeout(() => {
      try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone already */ }
    }, 5000);
    await child.exited;
    clearTimeout(timer);
  }
  started.delete(child);
}

function stopAllNow() {
  for (const child of started) {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone already */ }
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(what, ms, check) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new BenchError(`${what} within ${ms / 1000} s`);
    await sleep(50);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const answers = (port) => new Promise((resolve) => {
  const socket = net.connect(port, '127.0.0.1', () => { socket.destroy(); resolve(true); });
  socket.on('error', () => resolve(false));
});

// broadwayd on 127.0.0.1:PORT with the program on its display: what the gate must not be
// slower than. Its display socket is named after XDG_RUNTIME_DIR, private to this launch.
async function serveBare(dir, log) {
  const runtime = path.join(dir, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime };
  const port = await freePort();
  const broadwayd = start(['broadwayd', '--port', String(port), '--address', '127.0.0.1', ':1'],
    env, log);
  await until('broadwayd did not answer on its port', WAIT_MS, () => answers(port));
  const program = start([opt.twoforms], { ...env, GDK_BACKEND: 'broadway', BROADWAY_DISPLAY: ':1' },
    log);
  const address = `http://127.0.0.1:${port}/`;
  return { entry: address, page: address, stop: async () => { await stop(program); await stop(broadwayd); } };
}

// The launcher, as a user starts it: it prints the tokened address.
async function serveGate(dir, log) {
  const out = path.join(dir, 'serve.out');
  // TERM on this script's death: the launcher then stops what it started.
  const launcher = start([opt.serve, opt.twoforms, opt.gate], process.env, log,
    { out: openSync(out, 'w'), deathSignal: 'TERM' });
  const printed = await until('the launcher printed no address', WAIT_MS, () => {
    if (launcher.exitCode !== null) throw new BenchError(`the launcher exited with ${launcher.exitCode}`);
    return readFileSync(out, 'utf8').match(/http:\/\/127(\.\d+){3}:\d+\/\?token=[0-9a-f]+/)?.[0];
  });
  const page = new URL(printed);
  page.search = '';
  return { entry: printed, page: page.href, stop: () => stop(launcher) };
}

const MODES = { bare: serveBare, gate: serveGate };

// ---- Inside the page ----

// Runs before broadway.js: notes each canvas's first draw (broadway.js draws a surface's
// buffer with putImageData), when it is shown and when it is hidden or removed, and when the
// last mouseup or keydown reached the page.
function instrumentPage() {
  const bench = { input: null, canvases: [] };
  window.benchmark = bench;
  const note = (canvas) => {
    if (!canvas.benchmark) {
      canvas.benchmark = { id: bench.canvases.length, drawn: null, shown: null, gone: null };
      bench.canvases.push(canvas);
    }
    return canvas.benchmark;
  };
  for (const method of ['putImageData', 'drawImage']) {
    const original = CanvasRenderingContext2D.prototype[method];
    CanvasRenderingContext2D.prototype[method] = function (...args) {
      const result = original.apply(this, args);
      const info = note(this.canvas);
      info.drawn ??= performance.now();
      return result;
    };
  }
  addEventListener('mouseup', () => { bench.input = performance.now(); }, true);
  addEventListener('keydown', () => { bench.input = performance.now(); }, true);
  new MutationObserver((records) => {
    const now = performance.now();
    for (const record of records) {
      for (const node of record.addedNodes) if (node instanceof HTMLCanvasElement) note(node);
      for (const node of record.removedNodes) {
        if (node.benchmark) node.benchmark.gone ??= now;
      }
      const info = record.target.benchmark;
      if (record.type === 'attributes' && info) {
        if (record.target.style.visibility === 'visible') info.shown ??= now;
        else if (info.shown !== null) info.gone ??= now;
      }
    }
  }).observe(document, { childList: true, subtree: true, attributes: true,
    attributeFilter: ['style'] });
  // Every canvas there is gets an id: those made after this call are new windows.
  bench.mark = () => {
    for (const canvas of document.querySelectorAll('canvas')) note(canvas);
    return bench.canvases.length;
  };
}

// A canvas made since `mark`, drawn and shown: its first draw, less the last input's time.
const newWindowDrawn = (mark) => {
  const bench = window.benchmark;
  const fresh = bench.canvases.slice(mark).map((c) => c.benchmark)
    .filter((i) => i.drawn !== null && i.shown !== null && i.gone === null);
  return fresh.length ? { id: fresh[0].id, ms: fresh[0].drawn - bench.input } : null;
};

const windowGone = (id) => {
  const info = window.benchmark.canvases[id].benchmark;
  return info.gone === null ? null : { ms: info.gone - window.benchmark.input };
};

// The page load: Form1's first draw, from the navigation's start.
const firstWindowDrawn = () => {
  const shown = window.benchmark.canvases.map((c) => c.benchmark)
    .filter((i) => i.drawn !== null && i.shown !== null && i.gone === null);
  return shown.length ? { id: shown[0].id, ms: shown[0].drawn } : null;
};

let drawnToplevels;

async function waitIn(page, what, fn, arg) {
  try {
    const handle = await page.waitForFunction(fn, arg, { timeout: WAIT_MS, polling: 20 });
    return await handle.jsonValue();
  } catch (e) {
    throw new BenchError(`${what}: ${e.message.split('\n')[0]}`);
  }
}

// Page point of a control's centre in the one shown window of the form's client size (its
// canvas also holds the title bar and shadow: the client area is the bottom of the frame).
async function centreOf(page, form, control) {
  const toplevel = await until(`${form.name} was not shown alone`, WAIT_MS, async () => {
    const shown = (await drawnToplevels(page)).filter((t) => t.visible && t.frame);
    return shown.length === 1 && shown[0].frame.w === form.width && shown[0].frame.h > form.height
      ? shown[0] : null;
  });
  const left = toplevel.left + toplevel.frame.x;
  const top = toplevel.top + toplevel.frame.y + toplevel.frame.h - form.height;
  return { x: left + control.x + control.width / 2, y: top + control.y + control.height / 2 };
}

// A person's click: the pointer gets there first, then a press and, a moment later, the
// release that the time is taken from.
async function click(page, point) {
  await page.mouse.move(point.x, point.y);
  await sleep(SETTLE_MS);
  const mark = await page.evaluate(() => window.benchmark.mark());
  await page.mouse.down();
  await sleep(50);
  await page.mouse.up();
  return mark;
}

async function oneRound(context, mode, dir, layout, samples) {
  mkdirSync(dir, { recursive: true });
  const log = openSync(path.join(dir, 'server.log'), 'a');
  const server = await MODES[mode](dir, log);
  const page = await context.newPage();
  try {
    // Untimed: the program starts, and the gate hands out its cookie.
    await page.goto(server.entry);
    await waitIn(page, `${mode}: no window drawn at ${server.entry}`, firstWindowDrawn);
    await sleep(SETTLE_MS);

    for (let i = 0; i < LOADS; i++) {
      await page.goto(server.page);
      const load = await waitIn(page, `${mode}: Form1 not drawn on loading the page`,
        firstWindowDrawn);
      samples.load.push(load.ms);
      await sleep(SETTLE_MS);
    }

    let mark = await click(page, await centreOf(page, layout.form1, layout.button1));
    const form2 = await waitIn(page, `${mode}: Form2 not drawn after Button1`, newWindowDrawn, mark);
    samples.form2.push(form2.ms);
    await sleep(SETTLE_MS);

    const speedButton = await centreOf(page, layout.form2, layout.speedButton1);
    for (let i = 0; i < cycles; i++) {
      mark = await click(page, speedButton);
      const dialog = await waitIn(page, `${mode}: no dialog drawn after SpeedButton1`,
        newWindowDrawn, mark);
      samples.dialog.push(dialog.ms);
      await sleep(SETTLE_MS);
      await page.keyboard.down('Escape');
      await page.keyboard.up('Escape');
      const gone = await waitIn(page, `${mode}: the dialog stayed after Escape`, windowGone,
        dialog.id);
      samples.escape.push(gone.ms);
      await sleep(SETTLE_MS);
    }
  } finally {
    await page.close().catch(() => {});
    await server.stop();
  }
}

// ---- Figures ----

const sorted = (list) => [...list].sort((a, b) => a - b);
function median(list) {
  const s = sorted(list);
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}
// Nearest rank: a value that was measured.
const percentile90 = (list) => sorted(list)[Math.ceil(0.9 * list.length) - 1];

const PATHS = [
  { key: 'load', label: 'page load → Form1 drawn', medianBudget: 1.05 },
  { key: 'form2', label: 'Button1 click → Form2 drawn', medianBudget: 1.05 },
  { key: 'dialog', label: 'SpeedButton1 click → dialog drawn', medianBudget: 1.05, p90Budget: 1.2 },
  { key: 'escape', label: 'Escape → dialog gone', medianBudget: 1.05 },
];

function table(samples) {
  const ms = (v) => v.toFixed(1);
  const lines = [
    '| Path | samples each | broadwayd alone: median | p90 | through the gate: median | p90 ' +
      '| ratio of medians | ratio of p90 | budget |',
    '| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |',
  ];
  for (const p of PATHS) {
    const bare = samples.bare[p.key];
    const gate = samples.gate[p.key];
    const medians = median(gate) / median(bare);
    const p90s = percentile90(gate) / percentile90(bare);
    const verdicts = [`median ≤ ${p.medianBudget.toFixed(2)}×: ${medians <= p.medianBudget ? 'ok' : 'OVER'}`];
    if (p.p90Budget) verdicts.push(`p90 ≤ ${p.p90Budget.toFixed(2)}×: ${p90s <= p.p90Budget ? 'ok' : 'OVER'}`);
    const figures = [median(bare), percentile90(bare), median(gate), percentile90(gate), medians, p90s];
    if (!figures.every(Number.isFinite) || bare.length !== gate.length || bare.length === 0) {
      throw new BenchError(`${p.label}: not every figure was measured`);
    }
    lines.push(`| ${p.label} (ms) | ${bare.length} | ${ms(median(bare))} | ${ms(percentile90(bare))} ` +
      `| ${ms(median(gate))} | ${ms(percentile90(gate))} | ${medians.toFixed(3)} | ${p90s.toFixed(3)} ` +
      `| ${verdicts.join('; ')} |`);
  }
  return lines;
}

function machine(browserVersion) {
  const cpus = os.cpus();
  const gtk = spawnSync('pkg-config', ['--modversion', 'gtk+-3.0'], { encoding: 'utf8' });
  return `${cpus.length} × ${cpus[0]?.model ?? 'unknown CPU'}, Linux ${os.release()}; ` +
    `GTK ${gtk.status === 0 ? gtk.stdout.trim() : 'unknown'}; Chromium ${browserVersion}, headless`;
}

// ---- The run ----

let workdir;

async function main() {
  const nodeDir = path.resolve(opt['node-dir']);
  const layout = await readLayout(nodeDir);
  workdir = opt.keep ?? mkdtempSync(path.join(os.tmpdir(), 'twoforms-browser-bench.'));
  mkdirSync(workdir, { recursive: true });
  privateEnvironment(workdir);
  const chromium = await import(pathToFileURL(path.join(nodeDir, 'chromium.mjs')));
  drawnToplevels = chromium.drawnToplevels;
  const when = new Date();
  const loadBefore = os.loadavg()[0];
  const context = await chromium.launchOwnersBrowser(path.join(workdir, 'profile'));
  const browserVersion = context.browser()?.version() ?? 'unknown';
  await context.addInitScript(instrumentPage);
  const samples = {};
  for (const mode of Object.keys(MODES)) samples[mode] = { load: [], form2: [], dialog: [], escape: [] };
  try {
    // One untimed round each first: caches (fontconfig, icon theme, page cache) warm up.
    for (const mode of Object.keys(MODES)) {
      const unused = { load: [], form2: [], dialog: [], escape: [] };
      await oneRound(context, mode, path.join(workdir, `warm-up-${mode}`), layout, unused);
    }
    for (let round = 0; round < rounds; round++) {
      // A B, then B A: a drift in the machine's load weighs on both alike.
      const order = round % 2 ? ['gate', 'bare'] : ['bare', 'gate'];
      for (const mode of order) {
        await oneRound(context, mode, path.join(workdir, `round-${round + 1}-${mode}`), layout,
          samples[mode]);
      }
      console.error(`round ${round + 1}/${rounds} done`);
    }
  } finally {
    await context.close().catch(() => {});
  }
  const lines = table(samples);
  const loadAfter = os.loadavg()[0];
  console.log(`## Browser mode: broadwayd alone vs through the gate — ${when.toISOString().slice(0, 16).replace('T', ' ')} UTC`);
  console.log();
  console.log(`Machine: ${machine(browserVersion)}. ${rounds} rounds of ${cycles} dialog cycles, ` +
    'each round a fresh launch of each, interleaved, after one warm-up round each; times inside ' +
    `the page; p90 is the nearest rank. Load average ${loadBefore.toFixed(2)} before, ` +
    `${loadAfter.toFixed(2)} after.`);
  console.log();
  for (const line of lines) console.log(line);
  console.log();
  if (opt.keep) console.log(`Logs: ${workdir}`);
  else rmSync(workdir, { recursive: true, force: true });
}

for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => { stopAllNow(); process.exit(128 + os.constants.signals[signal]); });
}
try {
  await main();
} catch (e) {
  stopAllNow();
  console.error(`browser-benchmark: ${e instanceof BenchError ? e.message : e.stack}` +
    (workdir ? ` (logs in ${workdir})` : ''));
  process.exit(1);
}
