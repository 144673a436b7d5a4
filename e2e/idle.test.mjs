// What the window does while nothing happens: once the sign-in view shows its challenge, while
// the connection wizard waits after the sign-in, and once the main shell has its data, no
// animation that never ends may be running. In software
// rendering each one repaints the whole view on every frame and keeps a core busy all day.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { createRequire } from 'node:module'

import { freshHome, launchClient, saveScreenshot, solve, startSimservice, waitForApp } from './lib/harness.mjs'

const require = createRequire(import.meta.url)
const { By, until } = require('selenium-webdriver')

const waitMs = 20_000

async function find(driver, css) {
  return driver.wait(until.elementLocated(By.css(css)), waitMs, `no element ${css}`)
}

// The running animations of the page that repeat for ever, each named with its element.
function endlessAnimations(driver) {
  return driver.executeScript(`
    return document.getAnimations()
      .filter((a) => a.playState === 'running' && a.effect && a.effect.getComputedTiming().iterations === Infinity)
      .map((a) => {
        const target = a.effect.target
        const where = target ? target.tagName.toLowerCase() + '.' + [...target.classList].join('.') : '?'
        return (a.animationName || 'animation') + ' on ' + where
      })`)
}

// Work that is really pending may spin for a moment (the shell's 15 s synchronisation, a dialog
// still leaving), so the view counts as idle once such a moment has passed: an animation that
// runs while nothing happens never stops, and within the limit the check still fails on it.
async function assertIdle(driver, name, ms = 15_000) {
  let running = []
  const deadline = Date.now() + ms
  for (;;) {
    running = await endlessAnimations(driver)
    if (running.length === 0 || Date.now() > deadline) break
    await new Promise((resolve) => setTimeout(resolve, 250))
  }
  if (running.length > 0) await saveScreenshot(driver, `idle-failed-${name}`).catch(() => undefined)
  assert.deepEqual(running, [], `endless animations on the idle ${name}`)
}

// Waits until the sign-in view shows a challenge.
async function challengeShown(driver) {
  await driver.wait(
    async () => /=\s*\?$/.test(await (await find(driver, '.challenge-question')).getText()),
    waitMs,
    'no challenge was shown',
  )
  return (await find(driver, '.challenge-question')).getText()
}

describe('an idle window', () => {
  let service

  before(async () => {
    service = await startSimservice()
  })

  after(async () => {
    await service?.stop()
  })

  it('runs no endless animation on the sign-in view or the synchronised main shell', async () => {
    const client = await launchClient({ home: freshHome() })
    try {
      const { driver } = client
      await waitForApp(driver)
      const question = await challengeShown(driver)
      await assertIdle(driver, 'sign-in view')

      const username = `idle_${Date.now().toString(36)}`
      await (await find(driver, 'input[name="username"]')).sendKeys(username)
      await (await find(driver, 'input[name="password"]')).sendKeys('idle-password-7')
      await (await find(driver, 'input[name="confirmation"]')).sendKeys('idle-password-7')
      await (await find(driver, 'input[name="answer"]')).sendKeys(solve(question))
      await (await find(driver, 'button[type="submit"]')).click()
      const proceed = await driver.wait(
        until.elementLocated(By.xpath(`//button[normalize-space(.)="我已安全记录，继续登录"]`)),
        waitMs,
        'the registration did not finish',
      )
      await proceed.click()

      await find(driver, '.shell')
      await driver.wait(
        async () => /模拟服务正常[\s\S]*USDT/.test(await (await find(driver, '.footer')).getText()),
        waitMs,
        'the main shell never showed its synchronised data',
      )
      const refresh = await find(driver, '.refresh-button')
      await driver.wait(until.elementIsEnabled(refresh), waitMs, 'the synchronisation never ended')
      // A fresh sign-in opens the connection wizard over the shell; it waits for the user too.
      const skip = await driver.wait(
        until.elementLocated(By.xpath(`//button[normalize-space(.)="跳过，浏览历史"]`)),
        waitMs,
        'the connection wizard did not open after the sign-in',
      )
      await assertIdle(driver, 'connection wizard')
      await skip.click()
      await driver.wait(
        async () => (await driver.findElements(By.xpath(`//button[normalize-space(.)="跳过，浏览历史"]`))).length === 0,
        waitMs,
        'the connection wizard did not close',
      )
      await assertIdle(driver, 'main shell')

      // A synchronisation in progress is something pending: then the refresh icon spins. It sets
      // running an animation the page already holds and dims the button by its colours, since in
      // software rendering a starting animation or an opacity set by a style change repaints the
      // whole view, at every synchronisation.
      await driver.executeScript(`window.heldAnimations = document.getAnimations()`)
      await refresh.click()
      const whileSyncing = await driver.executeScript(`
        const button = document.querySelector('.refresh-button')
        return {
          syncing: button.disabled,
          opacity: getComputedStyle(button).opacity,
          started: document.getAnimations()
            .filter((a) => !window.heldAnimations.includes(a))
            .map((a) => a.animationName || 'animation'),
        }`)
      if (whileSyncing.syncing) {
        assert.ok((await endlessAnimations(driver)).length > 0, 'nothing showed the synchronisation in progress')
        assert.deepEqual(whileSyncing.started, [], 'the synchronisation started animations of its own')
        assert.equal(whileSyncing.opacity, '1', 'the disabled refresh button was dimmed by opacity')
      }
      await driver.wait(until.elementIsEnabled(refresh), waitMs, 'the synchronisation never ended')
      await assertIdle(driver, 'main shell after a refresh')
    } finally {
      await client.quit()
    }
  })
})
