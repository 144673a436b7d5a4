// Steps of the account-centre tests: a direct HTTPS client of the simulation service for its
// test controls and for a second device or user that is not the window's own, the window's
// sign-in, navigation, tabs, tables, dialogs and fields found by their visible texts, a
// time-based authenticator code, and the window's system clipboard read back through xclip.
import { execFile } from 'node:child_process'
import { createHmac, randomUUID } from 'node:crypto'
import { readFileSync } from 'node:fs'
import https from 'node:https'
import path from 'node:path'
import { createRequire } from 'node:module'
import assert from 'node:assert/strict'

import { buildDir, failureKeeper, invokeFromPage, repoRoot, saveScreenshot, simservicePort, solve } from './harness.mjs'
import { sectionLoading } from './workspace_steps.mjs'

const require = createRequire(import.meta.url)
const { By, Key, until, error: webdriverErrors } = require('selenium-webdriver')

export { By, Key, until }

export const waitMs = 20_000
const serviceRequestMs = 15_000

// ---------------------------------------------------------------------------------------------
// The service seen from outside the window.

function devCa() {
  const configured = path.join(repoRoot, 'build', 'dev-certs', 'ca.pem')
  return readFileSync(configured)
}

// One HTTPS exchange with the local service; resolves with { status, body } (body parsed).
export function serviceCall(method, urlPath, { body, token } = {}) {
  const payload = body === undefined ? undefined : Buffer.from(JSON.stringify(body), 'utf8')
  return new Promise((resolve, reject) => {
    const request = https.request(
      {
        host: '127.0.0.1',
        port: simservicePort,
        path: urlPath,
        method,
        ca: devCa(),
        timeout: serviceRequestMs,
        headers: {
          Accept: 'application/json',
          'Content-Type': 'application/json',
          ...(token ? { Authorization: `Bearer ${token}` } : {}),
          ...(payload ? { 'Content-Length': payload.length } : {}),
        },
      },
      (response) => {
        const chunks = []
        response.on('data', (chunk) => chunks.push(chunk))
        response.on('end', () => {
          const text = Buffer.concat(chunks).toString('utf8')
          let parsed = null
          try {
            parsed = text === '' ? {} : JSON.parse(text)
          } catch {
            parsed = { text }
          }
          resolve({ status: response.statusCode, body: parsed })
        })
      },
    )
    request.on('timeout', () => request.destroy(new Error(`${method} ${urlPath} timed out`)))
    request.on('error', reject)
    if (payload) request.write(payload)
    request.end()
  })
}

// A test control of the service (it runs with --test-controls); fails unless it is accepted.
export async function control(name, body = {}) {
  const answer = await serviceCall('POST', `/__control/${name}`, { body })
  assert.equal(answer.status, 200, `control ${name}: ${JSON.stringify(answer.body)}`)
  return answer.body
}

// Answers the service's arithmetic question, written as "a op b = ?".
// A signed-in account driven from the test itself, on a device of its own (never the window's).
export class OutsideAccount {
  constructor(username, password, record) {
    this.username = username
    this.password = password
    this.record = record
    this.token = record.token
  }

  static async signIn(mode, username, password, deviceName = '测试设备') {
    const challenge = await serviceCall('GET', '/api/v2/auth/challenge')
    assert.equal(challenge.status, 200)
    const answer = await serviceCall('POST', `/api/v2/auth/${mode}`, {
      body: {
        requestId: randomUUID(),
        username,
        password,
        deviceId: randomUUID(),
        deviceName,
        challengeId: challenge.body.challengeId,
        answer: solve(challenge.body.question),
      },
    })
    assert.equal(answer.status, 200, `${mode} ${username}: ${JSON.stringify(answer.body)}`)
    return new OutsideAccount(username, password, answer.body)
  }

  static register(username, password, deviceName) {
    return OutsideAccount.signIn('register', username, password, deviceName)
  }

  get(urlPath) {
    return serviceCall('GET', `/api/v2${urlPath}`, { token: this.token })
  }

  post(urlPath, body = {}) {
    return serviceCall('POST', `/api/v2${urlPath}`, { token: this.token, body: { requestId: randomUUID(), ...body } })
  }

  async ok(method, urlPath, body) {
    const answer = method === 'GET' ? await this.get(urlPath) : await this.post(urlPath, body)
    assert.equal(answer.status, 200, `${method} ${urlPath}: ${JSON.stringify(answer.body)}`)
    return answer.body
  }
}

// The service clock, read from its environment record.
export async function serviceNow() {
  const health = await serviceCall('GET', '/api/v2/health')
  const time = Date.parse(health.body.serverTime)
  assert.ok(Number.isFinite(time), `no serverTime in ${JSON.stringify(health.body)}`)
  return time
}

// ---------------------------------------------------------------------------------------------
// The window's own session: service calls through the page's api_request command, so that the
// credential never leaves the native core.

export async function windowApi(driver, method, urlPath, body) {
  const args = { path: urlPath, method }
  if (method === 'POST') args.body = { requestId: randomUUID(), ...(body ?? {}) }
  const result = await invokeFromPage(driver, 'api_request', args)
  assert.ok(result.ok, `${method} ${urlPath} from the window failed: ${result.message}`)
  return result.value
}

// An insured single-group strategy on a fresh connected pair, started from the window's session.
export async function startInsuredStrategy(driver, { a, b, stopLoss = '50', takeProfit = '80' }) {
  const pair = await windowApi(driver, 'POST', '/trading/pairs', { accountA: a, accountB: b, symbol: 'XAUUSD' })
  await control('clock', { advanceSeconds: 4 })
  const params = {
    mode: 'SINGLE',
    lots: '0.10',
    direction: 'BUY',
    totalGroups: 1,
    stopLoss,
    takeProfit,
    pairId: pair.id,
    insured: true,
  }
  const preview = await windowApi(driver, 'POST', '/trading/preview', params)
  assert.equal(preview.allowed, true, JSON.stringify(preview))
  return windowApi(driver, 'POST', '/trading/start', { ...params, previewId: preview.previewId })
}

// ---------------------------------------------------------------------------------------------
// Finding things in the window by what a user sees.

export function xpathText(text) {
  // XPath 1.0 has no escaping; concat() splices quotes when the text holds both kinds.
  if (!text.includes("'")) return `'${text}'`
  if (!text.includes('"')) return `"${text}"`
  return `concat('${text.split("'").join(`', "'", '`)}')`
}

// How many elements match `css` now, counted in the page: asking WebDriver for element handles
// fails outright when one of them is being removed at that moment.
export function count(driver, css) {
  return driver.executeScript('return document.querySelectorAll(arguments[0]).length', css)
}

export async function find(driver, css, ms = waitMs) {
  return driver.wait(
    () => againIfStale(() => driver.executeScript('return document.querySelector(arguments[0])', css)),
    ms,
    `no element ${css}`,
  )
}

// A visible button whose text, spaces trimmed, is `text`, or that has no text and is labelled
// `text` (inside `scope`, a CSS selector).
export async function button(driver, text, { scope, ms = waitMs, enabled = true } = {}) {
  const found = await driver.wait(
    async () => {
      const candidates = await againIfStale(() => driver.executeScript(
        `const [text, scope] = arguments
         const root = scope ? document.querySelector(scope) : document
         if (!root) return []
         const wanted = text.replace(/\\s+/g, ' ').trim()
         return [...root.querySelectorAll('button, [role="button"], [role="tab"]')].filter((b) =>
           (b.textContent.replace(/\\s+/g, ' ').trim() || b.getAttribute('aria-label')) === wanted &&
           b.getClientRects().length > 0)`,
        text,
        scope ?? null,
      ))
      if (candidates.length === 0) return null
      if (!enabled) return candidates[0]
      // A candidate replaced meanwhile is skipped; the next poll finds its successor.
      for (const candidate of candidates) if (await enabledUnlessReplaced(candidate)) return candidate
      return null
    },
    ms,
    `no ${enabled ? 'enabled ' : ''}button "${text}"${scope ? ` in ${scope}` : ''}`,
  )
  return found
}

// Runs `step` again, a few times, when the element it found was replaced by a new rendering
// before it could be used: the page re-renders lists and dialogs whenever an answer arrives.
export async function againIfStale(step, attempts = 4) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await step()
    } catch (error) {
      if (!(error instanceof webdriverErrors.StaleElementReferenceError) || attempt >= attempts) throw error
    }
  }
}

async function enabledUnlessReplaced(element) {
  try {
    return await element.isEnabled()
  } catch (error) {
    if (error instanceof webdriverErrors.StaleElementReferenceError) return false
    throw error
  }
}

export async function click(driver, text, options) {
  await againIfStale(async () => (await button(driver, text, options)).click())
}

// The form control labelled `label` (a wrapping label or one naming it with for=).
export async function field(driver, label, ms = waitMs) {
  return driver.wait(
    () =>
      againIfStale(() => driver.executeScript(
        `const label = arguments[0]
         for (const l of document.querySelectorAll('label')) {
           const own = [...l.childNodes].filter((n) => n.nodeType === 3 || !n.matches?.('input, select, textarea'))
             .map((n) => n.textContent).join('').replace(/\\s+/g, ' ').trim()
           if ((own === label || l.textContent.trim().startsWith(label)) && l.control) return l.control
         }
         return null`,
        label,
      )),
    ms,
    `no field labelled ${label}`,
  )
}

export async function typeInto(driver, label, value) {
  await againIfStale(async () => {
    const control = await field(driver, label)
    await control.clear()
    await control.sendKeys(value)
  })
}

export async function bodyText(driver, css = 'body') {
  return driver.executeScript(
    `const node = document.querySelector(arguments[0]); return node ? node.innerText : ''`,
    css,
  )
}

// Waits until the text of `css` satisfies `test` (a RegExp or a predicate) and returns it.
export async function waitForText(driver, css, test, what, ms = waitMs) {
  let last = ''
  try {
    await driver.wait(
      async () => {
        last = await bodyText(driver, css)
        return typeof test === 'function' ? test(last) : test.test(last)
      },
      ms,
    )
  } catch {
    throw new Error(`${what ?? `text of ${css}`}: waited ${ms} ms for ${test}; last text:\n${last.slice(0, 1500)}`)
  }
  return last
}

export const dialogCss = '[role="dialog"]'

export async function dialogOpen(driver) {
  return (await count(driver, dialogCss)) > 0
}

export async function waitForDialog(driver, test, what, ms = waitMs) {
  await find(driver, dialogCss)
  return waitForText(driver, dialogCss, test, what, ms)
}

export async function waitForNoDialog(driver, what = 'the dialog did not close') {
  await driver.wait(async () => !(await dialogOpen(driver)), waitMs, what)
}

// ---------------------------------------------------------------------------------------------
// The shell.

async function stableQuestion(driver) {
  let question = ''
  await driver.wait(
    async () => {
      const seen = await bodyText(driver, '.challenge-question')
      const stable = /=\s*\?$/.test(seen) && seen === question
      question = seen
      if (!stable) await driver.sleep(250)
      return stable
    },
    waitMs,
    'no challenge was shown',
  )
  return question
}

// Signs in through the sign-in view. The view may replace its question while it is being
// answered (a mode switch asks for a new one), so the answer is typed for the question shown
// right before submitting, and an attempt refused for its answer is made once more.
export async function signInThroughWindow(driver, username, password) {
  await driver.wait(
    async () => (await count(driver, '.auth, .shell')) > 0,
    waitMs,
    'neither the sign-in view nor the shell appeared',
  )
  const heading = await bodyText(driver, '.auth-heading')
  if (heading !== '欢迎回来') await click(driver, '登录')
  await waitForText(driver, '.auth-heading', /^欢迎回来$/, 'the sign-in mode')
  for (let attempt = 1; ; attempt++) {
    for (const [name, value] of [
      ['username', username],
      ['password', password],
    ]) {
      const input = await find(driver, `input[name="${name}"]`)
      await input.clear()
      await input.sendKeys(value)
    }
    let question
    do {
      question = await stableQuestion(driver)
      const answer = await find(driver, 'input[name="answer"]')
      await answer.clear()
      await answer.sendKeys(solve(question))
    } while ((await bodyText(driver, '.challenge-question')) !== question)
    const submit = await find(driver, 'button[type="submit"]')
    await driver.wait(until.elementIsEnabled(submit), waitMs, 'the submit button stayed disabled')
    await submit.click()
    // The first attempt's refusal notice stays up during the second, so only the first looks at it.
    let refused = ''
    await driver.wait(
      async () => {
        if ((await bodyText(driver, '.account-button')).includes(username)) return true
        if (attempt > 1) return false
        refused = await bodyText(driver, '.auth-notice.error')
        return refused !== ''
      },
      waitMs,
      'the sign-in did not reach the shell',
    )
    if (refused === '') {
      // Every sign-in lands on the workspace with its connection wizard open; these tests skip it.
      await waitForDialog(driver, /连接向导/, 'the connection wizard after sign-in')
      await click(driver, '跳过，浏览历史', { scope: dialogCss })
      await waitForNoDialog(driver, 'the connection wizard did not close')
      return
    }
    if (!refused.includes('验证答案')) throw new Error(`the sign-in was refused: ${refused}`)
  }
}

export async function waitForSignedOut(driver) {
  await find(driver, '.auth', waitMs)
  const stored = await invokeFromPage(driver, 'session_read', {})
  assert.deepEqual(stored, { ok: true, value: {} }, 'the stored session was not cleared')
}

export async function navigate(driver, title) {
  const xpath = `//nav//button[.//span[contains(@class,'nav-title') and normalize-space(.)=${xpathText(title)}]]`
  await againIfStale(async () => {
    const item = await driver.wait(until.elementLocated(By.xpath(xpath)), waitMs, `no navigation item ${title}`)
    await item.click()
  })
  await driver.wait(
    () =>
      driver.executeScript(
        `const item = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue
         return item?.getAttribute('aria-current') === 'page'`,
        xpath,
      ),
    waitMs,
    `the section ${title} did not open`,
  )
}

export async function unreadCount(driver) {
  const text = await driver.executeScript(`return document.querySelector('.nav-count')?.textContent ?? ''`)
  return text === '' ? 0 : Number(text)
}

// Asks the shell to synchronise through its refresh button, which also reloads the current tab.
export async function shellRefresh(driver) {
  await driver.executeScript(`document.querySelector('.refresh-button')?.click()`)
}

// Opens a tab of the current section by its title and waits until it is the current one.
export async function openTab(driver, title) {
  await againIfStale(async () => (await button(driver, title, { scope: '.content' })).click())
  await driver.wait(
    () =>
      driver.executeScript(
        `const tab = [...document.querySelectorAll('.content [role="tab"], .content button')]
           .find((b) => b.textContent.replace(/\\s+/g, ' ').trim() === arguments[0])
         return !!tab && (tab.getAttribute('aria-selected') === 'true' || tab.hasAttribute('aria-current') ||
           /\\b(current|active)\\b/.test(tab.className))`,
        title,
      ),
    waitMs,
    `the tab ${title} was not marked as open`,
  )
}

// The rows of the table on screen, each as the list of its cells' texts.
export async function tableRows(driver) {
  return driver.executeScript(
    `return [...document.querySelectorAll('.content table tbody tr')].map((row) =>
       [...row.querySelectorAll('td')].map((cell) => cell.innerText.replace(/\\s+/g, ' ').trim()))`,
  )
}

// Waits until the current table has finished loading and shows at least `atLeast` rows; returns them.
export async function waitForRows(driver, atLeast = 1, what = 'the table rows', ms = waitMs) {
  let rows = []
  try {
    await driver.wait(
      async () => {
        const loading = await driver.executeScript(`return ${sectionLoading}`)
        if (loading) return false
        rows = await tableRows(driver)
        return rows.length >= atLeast
      },
      ms,
    )
  } catch {
    throw new Error(`${what}: fewer than ${atLeast} rows after ${ms} ms; the section shows:\n${(await bodyText(driver, '.content')).slice(0, 1500)}`)
  }
  return rows
}

// Waits until some row of the table contains every text of `parts`, reloading the tab with the
// shell's refresh meanwhile (the service moves on by itself); returns the row's index.
export async function waitForRow(driver, parts, what, ms = waitMs) {
  let index = -1
  const deadline = Date.now() + ms
  for (;;) {
    const rows = await tableRows(driver)
    index = rows.findIndex((cells) => parts.every((part) => cells.join(' | ').includes(part)))
    if (index >= 0) return index
    if (Date.now() > deadline) {
      throw new Error(`${what}: no row with ${parts.join(', ')}; rows:\n${rows.map((r) => r.join(' | ')).join('\n')}`)
    }
    await shellRefresh(driver)
    await driver.sleep(500)
  }
}

// Presses the row action of the row at `index` (the button at the row's end).
export async function openRow(driver, index) {
  await againIfStale(async () => {
    const action = await driver.executeScript(
      `return document.querySelectorAll('.content table tbody tr')[arguments[0]]?.querySelector('button') ?? null`,
      index,
    )
    assert.ok(action, `no row ${index} with an action`)
    await action.click()
  })
  await find(driver, dialogCss)
}

// ---------------------------------------------------------------------------------------------
// Authenticator codes (RFC 6238: HMAC-SHA-1, 30-second steps, six digits) from a base32 secret.

export function base32Decode(text) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567'
  let bits = 0
  let value = 0
  const out = []
  for (const char of text.replace(/=+$/, '').replace(/\s+/g, '').toUpperCase()) {
    const index = alphabet.indexOf(char)
    if (index < 0) throw new Error(`not base32: ${char}`)
    value = (value << 5) | index
    bits += 5
    if (bits >= 8) {
      out.push((value >>> (bits - 8)) & 0xff)
      bits -= 8
    }
  }
  return Buffer.from(out)
}

export function totpCode(secret, unixMs) {
  const counter = Buffer.alloc(8)
  counter.writeBigUInt64BE(BigInt(Math.floor(unixMs / 1000 / 30)))
  const mac = createHmac('sha1', base32Decode(secret)).update(counter).digest()
  const offset = mac[mac.length - 1] & 0x0f
  const binary = ((mac[offset] & 0x7f) << 24) | (mac[offset + 1] << 16) | (mac[offset + 2] << 8) | mac[offset + 3]
  return String(binary % 1_000_000).padStart(6, '0')
}

// ---------------------------------------------------------------------------------------------
// The X clipboard of the display the window runs on.

export function readClipboard() {
  return new Promise((resolve, reject) => {
    execFile('xclip', ['-o', '-selection', 'clipboard'], { timeout: 5_000, env: process.env }, (error, stdout) =>
      error ? reject(new Error(`xclip could not read the clipboard: ${error.message}`)) : resolve(stdout),
    )
  })
}

export function clearClipboard() {
  return new Promise((resolve, reject) => {
    const child = execFile('xclip', ['-selection', 'clipboard', '-i'], { timeout: 5_000 }, (error) =>
      error ? reject(error) : resolve(),
    )
    child.stdin.end('')
  })
}

// ---------------------------------------------------------------------------------------------
// Screens and failures.

export async function painted(driver) {
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)))`)
}

// Writes a forced theme to the root element as the shell's theme switch does. It works while a
// modal dialog covers the top bar, which a click on the switch would not reach.
async function forceTheme(driver, theme) {
  await driver.executeScript('document.documentElement.dataset.theme = arguments[0]', theme)
}

export const screenshotSizes = [
  { width: 1440, height: 940 },
  { width: 1000, height: 700 },
]

// Screenshots of what is shown now in both themes at both sizes; returns to 1440 × 940 and the
// theme it found.
export async function screenshotsOf(driver, name) {
  const original = await driver.executeScript('return document.documentElement.dataset.theme ?? ""')
  const files = []
  for (const size of screenshotSizes) {
    await driver.manage().window().setRect(size)
    for (const theme of ['light', 'dark']) {
      await forceTheme(driver, theme)
      await painted(driver)
      files.push(await saveScreenshot(driver, `account-${name}-${size.width}x${size.height}-${theme}`))
    }
  }
  await driver.manage().window().setRect(screenshotSizes[0])
  await forceTheme(driver, original)
  await painted(driver)
  return files
}

// Runs `step`; when it fails, keeps what the window showed.
export const keepingFailure = failureKeeper('account')

export { buildDir }
