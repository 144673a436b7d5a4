// desk_bench drives a window without WebDriver by clicking fixed points of it at its default size
// (bench/desk_points.json). This check opens the same views in the same order in a window of that
// size and finds at each point the control the benchmark means there, so that a page laid out
// otherwise fails here within seconds rather than an hour into a benchmark run; the two clicks
// that leave the order view are confirmed by nothing else there.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import path from 'node:path'

import { freshHome, launchClient, repoRoot, saveScreenshot, startSimservice } from './lib/harness.mjs'
import { windowApi } from './lib/account_steps.mjs'
import { press, registerAndEnter, waitForNoDialog, waitMs } from './lib/workspace_steps.mjs'

const file = path.join(repoRoot, 'bench', 'desk_points.json')
const { window: size, points } = JSON.parse(readFileSync(file, 'utf8'))

// What a click at the point would reach: the text of the nearest control of the point's kind
// around the element there, white space collapsed, or a description of that element. Before the
// point's `shown` element is on the page the view is still settling, and nothing is read.
function controlAt(driver, point) {
  return driver.executeScript(
    `const [x, y, control, shown] = arguments
     if (shown && !document.querySelector(shown)) return 'a view without ' + shown
     const hit = document.elementFromPoint(x, y)
     if (!hit) return 'nothing'
     const found = hit.closest(control)
     if (found) return found.textContent.replace(/\\s+/g, ' ').trim()
     return 'no ' + control + ' but ' + hit.tagName.toLowerCase() + [...hit.classList].map((c) => '.' + c).join('')`,
    point.x,
    point.y,
    point.control,
    point.shown ?? null,
  )
}

describe("desk_bench's points", () => {
  let service
  let client

  before(async () => {
    service = await startSimservice()
    client = await launchClient({ home: freshHome() })
  })

  after(async () => {
    await client?.quit()
    await service?.stop()
  })

  it('each lead to the control the benchmark clicks there, in the order it clicks them', async () => {
    const { driver } = client
    const viewport = await driver.executeScript('return [window.innerWidth, window.innerHeight]')
    assert.deepEqual(viewport, [size.width, size.height], `${file} is for a window of ${size.width} × ${size.height}`)
    await registerAndEnter(driver, `points_${Date.now().toString(36)}`)
    await press(driver, '跳过，浏览历史')
    await waitForNoDialog(driver)
    // The benchmark's premium order, made the same way before it opens the account centre.
    await windowApi(driver, 'POST', '/payments/orders', { amount: '20', purpose: 'PREMIUM' })
    for (const point of points) {
      let found = ''
      const there = await driver
        .wait(async () => (found = await controlAt(driver, point)) === point.text, waitMs)
        .catch(() => false)
      if (!there) await saveScreenshot(driver, `desk-points-failed-${point.name}`)
      assert.ok(there, `${point.name}: at (${point.x}, ${point.y}) the window has ${found}, not "${point.text}" (${file})`)
      await driver.actions().move({ x: point.x, y: point.y, origin: 'viewport' }).click().perform()
    }
  })
})
