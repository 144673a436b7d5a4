// The client's windows as the X server sees them, and what they show: xdotool finds and
// drives them, xprop reads their class, ImageMagick takes and cuts screenshots, and tesseract
// reads the Chinese text in them.
import { execFileSync } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import path from 'node:path'

import { artifactsDir } from './harness.mjs'

function run(program, args) {
  // In a UTF-8 locale whatever the tests run under: the C locale turns Chinese into "?".
  return execFileSync(program, args, {
    encoding: 'utf8',
    timeout: 20_000,
    stdio: ['ignore', 'pipe', 'ignore'],
    env: { ...process.env, LC_ALL: 'C.UTF-8' },
  })
}

// The ids of the shown top-level windows whose class is `className`.
export function shownWindows(className) {
  try {
    return run('xdotool', ['search', '--onlyvisible', '--class', `^${className.replace(/\./g, '\\.')}$`])
      .split('\n')
      .filter(Boolean)
  } catch {
    // xdotool ends with status 1 when it finds nothing.
    return []
  }
}

// The window's WM_CLASS as [instance, class].
export function windowClass(id) {
  const text = run('xprop', ['-id', id, 'WM_CLASS'])
  return [...text.matchAll(/"([^"]*)"/g)].map((match) => match[1])
}

// Gives the window the keyboard and types the keys (xdotool names, e.g. "Return").
export function pressKeys(id, ...keys) {
  run('xdotool', ['windowfocus', '--sync', id])
  run('xdotool', ['key', '--clearmodifiers', ...keys])
}

// Saves what the window shows as build/e2e-artifacts/<name>.png and returns the file's path.
export function windowScreenshot(id, name) {
  mkdirSync(artifactsDir, { recursive: true })
  const file = path.join(artifactsDir, `${name}.png`)
  run('import', ['-window', id, file])
  return file
}

// The Simplified Chinese text that tesseract reads in the PNG `file`, or in the part of it
// given by `rect` ({ x, y, width, height } in pixels). The cut is enlarged first: at the
// page's 14 px the characters are too small to be read reliably.
export function readText(file, rect) {
  const args = [file]
  if (rect) {
    const [x, y, width, height] = [rect.x, rect.y, rect.width, rect.height].map((n) => Math.round(n))
    args.push('-crop', `${width}x${height}+${x}+${y}`, '+repage')
  }
  args.push('-resize', '300%', 'png:-')
  const enlarged = execFileSync('convert', args, { timeout: 20_000, maxBuffer: 64 * 1024 * 1024 })
  const text = execFileSync('tesseract', ['-', '-', '-l', 'chi_sim', '--psm', rect ? '7' : '3'], {
    input: enlarged,
    encoding: 'utf8',
    timeout: 20_000,
    stdio: ['pipe', 'pipe', 'ignore'],
  })
  // Tesseract puts spaces between Chinese characters; they carry nothing here.
  return text.replace(/[ \t]+/g, '').trim()
}
