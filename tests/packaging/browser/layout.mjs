// The program's windows as its definitions lay them out: layout.json, which the build writes
// from the window definitions and copies beside this file. Sizes and places in
// device-independent pixels, relative to each window's client area.
import { readFileSync } from 'node:fs';

export const { windows } =
  JSON.parse(readFileSync(new URL('./layout.json', import.meta.url), 'utf8'));

// A window, and a control of a window, by name.
export const windowNamed = (name) => {
  const found = windows.find((w) => w.name === name);
  if (!found) throw new Error(`layout.json defines no window ${name}`);
  return found;
};

export const controlOf = (window, name) => {
  const found = window.controls.find((c) => c.name === name);
  if (!found) throw new Error(`layout.json defines no ${window.name}.${name}`);
  return found;
};
