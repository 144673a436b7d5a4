// Registration, sign-in and sign-out in the real client window against the local simulation
// service: a registered session survives a restart, a sign-out lands on the sign-in view, and a
// wrong password shows the service's message and spends the challenge. Screenshots of the
// sign-in view and the main shell are kept in both themes and at two window sizes.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import path from 'node:path'

import {
  applicationId,
  failureKeeper,
  freshHome,
  launchClient,
  saveScreenshot,
  sealingKeyInKeyring,
  solve,
  startSimservice,
  testKeyringBus,
  waitForApp,
} from './lib/harness.mjs'

const require = createRequire(import.meta.url)
const { By, Key, until } = require('selenium-webdriver')

const waitMs = 20_000
const sizes = [
  { width: 1440, height: 940 },
  { width: 1000, height: 700 },
]

function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

// Waits for an element matching `css` and returns it.
async function find(driver, css, ms = waitMs) {
  return driver.wait(until.elementLocated(By.css(css)), ms, `no element ${css}`)
}

async function textOf(driver, css) {
  return (await find(driver, css)).getText()
}

// Answers the service's arithmetic question, written as "a op b = ?".
const keepingFailure = failureKeeper('auth')

// Waits until a challenge is shown and the submit button can be used, and returns the question.
async function readyChallenge(driver) {
  return keepingFailure(driver, 'challenge', async () => {
    await driver.wait(
      async () => /=\s*\?$/.test(await textOf(driver, '.challenge-question')),
      waitMs,
      'no challenge was shown',
    )
    const submit = await find(driver, 'button[type="submit"]')
    await driver.wait(until.elementIsEnabled(submit), waitMs, 'the submit button stayed disabled')
    return textOf(driver, '.challenge-question')
  })
}

async function type(driver, css, value) {
  const field = await find(driver, css)
  await field.clear()
  await field.sendKeys(value)
}

async function clickButtonWithText(driver, text) {
  const button = await driver.wait(
    until.elementLocated(By.xpath(`//button[normalize-space(.)=${JSON.stringify(text)}]`)),
    waitMs,
    `no button ${text}`,
  )
  await button.click()
}

async function resize(driver, { width, height }) {
  await driver.manage().window().setRect({ width, height })
  await pause(400)
}

// Shows the page in one forced theme: through the top bar's switch on the main shell, through
// the root element otherwise (the sign-in view has no theme switch of its own).
async function useTheme(driver, theme) {
  const label = theme === 'dark' ? '深色主题' : '浅色主题'
  const switches = await driver.findElements(By.css(`[aria-label="${label}"]`))
  if (switches.length > 0) {
    await switches[0].click()
  } else {
    await driver.executeScript(`document.documentElement.dataset.theme = arguments[0]`, theme)
  }
  await driver.wait(
    async () => (await driver.executeScript('return document.documentElement.dataset.theme')) === theme,
    waitMs,
  )
  await pause(200)
}

// Waits until the page has painted two frames after its last change: a screenshot taken sooner
// can show an older frame.
async function painted(driver) {
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)))`)
}

async function screenshots(driver, name) {
  for (const size of sizes) {
    await resize(driver, size)
    for (const theme of ['light', 'dark']) {
      await useTheme(driver, theme)
      await painted(driver)
      await saveScreenshot(driver, `auth-${name}-${size.width}x${size.height}-${theme}`)
    }
  }
  await resize(driver, sizes[0])
}

async function waitForShell(driver, username) {
  await keepingFailure(driver, 'main-shell', async () => {
    await find(driver, '.shell', waitMs)
    await driver.wait(
      async () =>
        (await driver.executeScript(`return document.querySelector('.account-button')?.textContent ?? ''`)).includes(username),
      waitMs,
      'the main shell did not name the user',
    )
  })
}

describe('sign-in and registration', () => {
  let service
  const username = `e2e_${Date.now().toString(36)}`
  const password = 'correct-horse-9'

  before(async () => {
    service = await startSimservice()
  })

  after(async () => {
    await service?.stop()
  })

  it('registers, stays signed in across a restart and signs out', async () => {
    const home = freshHome()
    if (testKeyringBus) {
      // The key this client uses must be the one it made itself.
      sealingKeyInKeyring('clear')
    }
    let client = await launchClient({ home })
    try {
      const { driver } = client
      await waitForApp(driver)
      await readyChallenge(driver)
      assert.equal(await textOf(driver, '.auth-heading'), '开启清晰的交易旅程')
      await screenshots(driver, 'sign-in')

      const question = await readyChallenge(driver)
      await type(driver, 'input[name="username"]', username)
      await type(driver, 'input[name="password"]', password)
      await type(driver, 'input[name="confirmation"]', password)
      await type(driver, 'input[name="answer"]', solve(question))
      await (await find(driver, 'button[type="submit"]')).click()

      await find(driver, '.done-mark')
      assert.equal(await textOf(driver, '.auth-heading'), '欢迎加入 Kelo')
      assert.match(await textOf(driver, '.auth-line'), new RegExp(`账号 ${username} 已创建`))
      await clickButtonWithText(driver, '我已安全记录，继续登录')

      await waitForShell(driver, username)
      assert.equal(await textOf(driver, '.page-title h1'), '交易工作台')
      // A fresh registration opens the workspace with its connection wizard; Esc puts it away so
      // that the shell itself is in the screenshots.
      await find(driver, '.modal-box[role="dialog"]')
      await driver.actions({ async: true }).sendKeys(Key.ESCAPE).perform()
      await driver.wait(async () => (await driver.findElements(By.css('.modal-box'))).length === 0, waitMs, 'the wizard stayed open')
      await driver.wait(
        async () => /模拟服务正常[\s\S]*USDT/.test(await textOf(driver, '.footer')),
        waitMs,
        'the footer never showed the synchronised service state and balance',
      )
      await screenshots(driver, 'main-shell')
    } finally {
      await client.quit()
    }

    // The identity and the session were sealed with the keyring's key when the run has a test
    // keyring, and with the home's key file otherwise; a blob's header names which.
    const keyFile = path.join(home, 'config', 'user-seal', 'master.key')
    const storeDir = path.join(home, 'data', applicationId)
    for (const name of ['device.dpapi', 'session.dpapi']) {
      const header = readFileSync(path.join(storeDir, name)).subarray(0, 6).toString('latin1')
      assert.equal(header, testKeyringBus ? 'ksealK' : 'ksealF', name)
    }
    if (testKeyringBus) {
      const search = sealingKeyInKeyring('search --all')
      assert.match(search, /label = Kelo 本机安全存储主密钥/)
      assert.equal(search.match(/^\[\//gm)?.length, 1, search)
      assert.equal(existsSync(keyFile), false, 'a key file was made beside the keyring')
    } else {
      assert.equal(existsSync(keyFile), true)
    }

    client = await launchClient({ home })
    try {
      const { driver } = client
      await waitForApp(driver)
      await waitForShell(driver, username)

      await (await find(driver, '.profile-toggle')).click()
      await clickButtonWithText(driver, '安全退出')
      await find(driver, '.auth')
      await readyChallenge(driver)
      assert.equal((await driver.findElements(By.css('.auth-banner'))).length, 0, 'a confirmed sign-out shows no notice')
      const stored = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        window.keloNative.invoke('session_read', {}).then((text) => done(JSON.parse(text)), (e) => done({ failed: String(e.message) }))`)
      assert.deepEqual(stored, {})
    } finally {
      await client.quit()
    }
  })

  // Signs in as the user the test above registered; the runner keeps the two in order.
  it('shows the service message for a wrong password and asks a fresh question', async () => {
    const client = await launchClient({ home: freshHome() })
    try {
      const { driver } = client
      await waitForApp(driver)
      await readyChallenge(driver)
      await clickButtonWithText(driver, '登录')
      assert.equal(await textOf(driver, '.auth-heading'), '欢迎回来')

      let question = await readyChallenge(driver)
      await type(driver, 'input[name="username"]', username)
      await type(driver, 'input[name="password"]', 'wrong-password-1')
      await type(driver, 'input[name="answer"]', solve(question))
      await (await find(driver, 'button[type="submit"]')).click()

      await driver.wait(
        async () => (await driver.findElements(By.css('.auth-notice.error'))).length > 0,
        waitMs,
        'no error notice after a wrong password',
      )
      assert.equal(await textOf(driver, '.auth-notice.error'), '用户名或密码不正确。')
      question = await readyChallenge(driver)
      assert.equal(await (await find(driver, 'input[name="answer"]')).getAttribute('value'), '')
      await painted(driver)
      await saveScreenshot(driver, 'auth-wrong-password')

      // The first challenge was spent by the failed attempt; this one only passes if it is new.
      await type(driver, 'input[name="password"]', password)
      await type(driver, 'input[name="answer"]', solve(question))
      await (await find(driver, 'button[type="submit"]')).click()
      await waitForShell(driver, username)
    } finally {
      await client.quit()
    }
  })
})
