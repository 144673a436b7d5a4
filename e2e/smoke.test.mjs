// The client window as a whole: it opens centred at its size, the embedded page loads and
// runs its module script, page commands get their answers through the seam, the page's policy
// and the shell keep it off the network, the window holds its minimum size, local storage
// outlives a restart, the bridge is started by the first bridge check and not before, and the
// window carries the product's icon.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync } from 'node:fs'
import http from 'node:http'
import path from 'node:path'

import { freshHome, invokeFromPage, launchClient, repoRoot, saveScreenshot, waitForApp } from './lib/harness.mjs'

// The X window id of the top-level window titled `title` on the current display.
function windowIdByTitle(title) {
  // The tests may run under the C locale, in which xwininfo writes every non-ASCII character of a
  // title as "?"; the title is Chinese.
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8', env: { ...process.env, LC_ALL: 'C.UTF-8' } })
  const line = tree.split('\n').find((row) => row.includes(`"${title}"`))
  assert.ok(line, `no window titled ${title}`)
  return line.trim().split(/\s+/)[0]
}

// The first icon of the window's _NET_WM_ICON: its size and its pixels as ARGB numbers.
function windowIcon(id) {
  const text = execFileSync('xprop', ['-id', id, '-notype', '32c', '_NET_WM_ICON'], {
    encoding: 'utf8',
    maxBuffer: 64 * 1024 * 1024,
  })
  const values = text.slice(text.indexOf('=') + 1).split(',').map((value) => Number(value.trim()))
  const [width, height] = values
  return { width, height, pixels: values.slice(2, 2 + width * height) }
}

// The icon file's pixels as ARGB numbers, decoded by ImageMagick.
function filePixels(file) {
  const rgba = execFileSync('convert', [file, '-depth', '8', 'rgba:-'], { maxBuffer: 64 * 1024 * 1024 })
  const pixels = []
  for (let i = 0; i < rgba.length; i += 4) {
    pixels.push(((rgba[i + 3] << 24) | (rgba[i] << 16) | (rgba[i + 1] << 8) | rgba[i + 2]) >>> 0)
  }
  return pixels
}

describe('client window', () => {
  let client

  before(async () => {
    client = await launchClient({ home: freshHome() })
    await waitForApp(client.driver)
  })

  after(async () => {
    await client?.quit()
  })

  it('opens at 1440 × 940, centred on the screen', async () => {
    const rect = await client.driver.manage().window().getRect()
    const screen = await client.driver.executeScript('return [screen.width, screen.height]')
    assert.deepEqual(
      rect,
      { width: 1440, height: 940, x: Math.floor((screen[0] - 1440) / 2), y: Math.floor((screen[1] - 940) / 2) },
      `screen ${screen}`,
    )
  })

  it('shows the product icon on the window', async () => {
    const icon = windowIcon(windowIdByTitle('Kelo · 交易工作台'))
    assert.deepEqual([icon.width, icon.height], [256, 256])
    const expected = filePixels(path.join(repoRoot, 'icons', 'kelo.png'))
    const differing = icon.pixels.filter((pixel, i) => pixel !== expected[i]).length
    assert.equal(differing, 0, `${differing} of ${expected.length} icon pixels differ from icons/kelo.png`)
  })

  it('shows the embedded entry page with the module script mounted', async () => {
    const { driver } = client
    const page = await driver.executeScript(`return {
      url: location.href,
      title: document.title,
      mounted: document.querySelector('#app').childElementCount,
      seam: typeof window.keloNative?.invoke,
      frozen: Object.isFrozen(window.keloNative),
    }`)
    assert.equal(page.url, 'kelo://app/index.html')
    assert.equal(page.title, 'Kelo · 交易工作台')
    assert.ok(page.mounted > 0)
    assert.equal(page.seam, 'function')
    assert.equal(page.frozen, true)
    await saveScreenshot(driver, 'smoke-window')
  })

  it('answers a command invoked from the page, and the same identity twice', async () => {
    const first = await invokeFromPage(client.driver, 'device_id')
    assert.equal(first.ok, true, first.message)
    assert.match(first.value, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    const second = await invokeFromPage(client.driver, 'device_id')
    assert.deepEqual(second, first)
  })

  it('rejects failing commands with an Error carrying the exact text', async () => {
    const cases = [
      { name: 'no_such_command', args: {}, message: '客户端不支持该命令。' },
      { name: 'session_save', args: {}, message: '客户端命令参数缺失或格式不正确。' },
      { name: 'api_request', args: { path: 42, method: 'GET' }, message: '客户端命令参数缺失或格式不正确。' },
    ]
    for (const { name, args, message } of cases) {
      const outcome = await invokeFromPage(client.driver, name, args)
      assert.deepEqual(outcome, { ok: false, message, isError: true }, name)
    }
  })

  it('settles a call whose arguments cannot be sent as a message', async () => {
    const outcome = await client.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      window.keloNative.invoke('session_save', { session: { when: () => 1 } }).then(
        () => done('resolved'), (error) => done(error instanceof Error ? 'rejected' : 'odd'))`)
    // The function is dropped by the JSON round trip, so the call arrives and is answered.
    assert.ok(['resolved', 'rejected'].includes(outcome))
  })

  it('rejects a call whose arguments have no JSON form with the seam\'s own text', async () => {
    const outcome = await client.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      const circular = {}
      circular.self = circular
      Promise.allSettled([
        window.keloNative.invoke('device_id', { n: 1n }),
        window.keloNative.invoke('session_save', { session: circular }),
      ]).then((results) => done(results.map((r) => [r.status, r.reason instanceof Error, r.reason?.message])))`)
    assert.deepEqual(outcome, [
      ['rejected', true, '客户端命令参数无法编码。'],
      ['rejected', true, '客户端命令参数无法编码。'],
    ])
  })

  it('cannot fetch an http address on 127.0.0.1', async () => {
    let hits = 0
    const server = http.createServer((request, response) => {
      hits += 1
      response.setHeader('Access-Control-Allow-Origin', '*')
      response.end('reached')
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    try {
      const url = `http://127.0.0.1:${server.address().port}/probe`
      const outcome = await client.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        fetch(arguments[0]).then((r) => r.text()).then((text) => done('fetched ' + text), (e) => done('blocked ' + e.name))`,
      url)
      assert.match(outcome, /^blocked /)
      assert.equal(hits, 0)
    } finally {
      server.close()
    }
  })

  it('cannot send the window to another address', async () => {
    let hits = 0
    const server = http.createServer((request, response) => {
      hits += 1
      response.end('<title>elsewhere</title>')
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    try {
      const url = `http://127.0.0.1:${server.address().port}/away`
      await client.driver.executeScript(`location.href = arguments[0]; window.open(arguments[0])`, url)
      await client.driver.executeScript(
        `const form = document.createElement('form'); form.method = 'get'; form.action = arguments[0];
         document.body.append(form); form.submit(); form.remove()`,
        url,
      )
      await new Promise((resolve) => setTimeout(resolve, 1_000))
      assert.equal(hits, 0)
      assert.equal(await client.driver.executeScript('return location.href'), 'kelo://app/index.html')
      const handles = await client.driver.getAllWindowHandles()
      assert.equal(handles.length, 1)
    } finally {
      server.close()
    }
  })

  it('cannot be made smaller than 980 × 680', async () => {
    const window = client.driver.manage().window()
    await window.setRect({ width: 600, height: 400 })
    const small = await window.getRect()
    assert.ok(small.width >= 980, `width ${small.width}`)
    assert.ok(small.height >= 680, `height ${small.height}`)
    const inner = await client.driver.executeScript('return [window.innerWidth, window.innerHeight]')
    assert.ok(inner[0] >= 980 && inner[1] >= 680, `inner ${inner}`)

    await window.setRect({ width: 1200, height: 800 })
    const larger = await window.getRect()
    assert.equal(larger.width, 1200)
    assert.equal(larger.height, 800)
  })
})

describe('client start-up and restart', () => {
  const home = freshHome()
  const bridgeWorkingDir = path.join(home, 'state', 'com.kelo.client', 'diagnostics')
  let client

  after(async () => {
    await client?.quit()
  })

  it('starts no bridge of its own, keeps local storage across a restart, and starts the bridge on the first check', async () => {
    client = await launchClient({ home })
    await waitForApp(client.driver)
    assert.equal(existsSync(bridgeWorkingDir), false, 'the bridge was started without a bridge check')
    await client.driver.executeScript(`localStorage.setItem('kelo-smoke-probe', arguments[0])`, 'kept')
    await client.quit()

    client = await launchClient({ home })
    await waitForApp(client.driver)
    assert.equal(await client.driver.executeScript(`return localStorage.getItem('kelo-smoke-probe')`), 'kept')
    assert.equal(existsSync(bridgeWorkingDir), false)

    const health = await invokeFromPage(client.driver, 'bridge_health')
    assert.equal(health.ok, true, health.message)
    assert.equal(existsSync(bridgeWorkingDir), true)
  })
})
