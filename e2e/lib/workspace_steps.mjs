// Steps through the real window that the workspace tests share: finding and waiting for what
// the page shows, signing a new user in, the connection wizard, the strategy dialog, keeping the
// page's data fresh through the shell's refresh button, and screenshots in both themes at the
// two window sizes. Every wait is for a condition, bounded by a generous limit.
import assert from 'node:assert/strict'
import { createRequire } from 'node:module'

import { failureKeeper, saveScreenshot, serviceControl, solve } from './harness.mjs'

export { solve }

const require = createRequire(import.meta.url)
const { By, Key, until } = require('selenium-webdriver')

export { By, Key, until }

export const waitMs = 30_000
export const sizes = [
  { width: 1440, height: 940 },
  { width: 1000, height: 700 },
]

// The service carries out the next strategy start but its answer is lost on the way (the
// gateway's 502 after the service acted), held back `delayMs` first.
export function loseNextStartAnswer({ delayMs } = {}) {
  return serviceControl('fault', {
    path: '/trading/start',
    method: 'POST',
    status: 502,
    body: { message: '上游网关超时' },
    afterService: true,
    ...(delayMs === undefined ? {} : { delayMs }),
    times: 1,
  })
}

function xpathText(text) {
  return JSON.stringify(text)
}

// Waits for an element matching `css` and returns it.
export function find(driver, css, ms = waitMs) {
  return driver.wait(until.elementLocated(By.css(css)), ms, `no element ${css}`)
}

export async function textOf(driver, css) {
  return (await find(driver, css)).getText()
}

// The page's visible text, for checks that a sentence is or is not shown anywhere.
export function pageText(driver) {
  return driver.executeScript('return document.body.innerText')
}

// Waits until the page's text shows `expected` (a text or a pattern) and returns the page text.
export async function waitForPageText(driver, expected, ms = waitMs) {
  let seen = ''
  const matches = (text) => (typeof expected === 'string' ? text.includes(expected) : expected.test(text))
  try {
    await driver.wait(async () => matches((seen = await pageText(driver))), ms)
  } catch {
    assert.fail(`the page never showed ${expected}; it showed:\n${seen}`)
  }
  return seen
}

export async function waitForNoPageText(driver, unexpected, ms = waitMs) {
  await driver.wait(async () => !(await pageText(driver)).includes(unexpected), ms, `the page kept showing ${unexpected}`)
}

// The button whose visible text (icons aside) is `text`, optionally inside the element `within`.
export function buttonLocator(text, within = '') {
  const scope = within ? `//*[contains(concat(' ', normalize-space(@class), ' '), ' ${within} ')]` : ''
  return By.xpath(`${scope}//button[normalize-space(.)=${xpathText(text)}]`)
}

export async function button(driver, text, { within = '', ms = waitMs } = {}) {
  return driver.wait(until.elementLocated(buttonLocator(text, within)), ms, `no button ${text}`)
}

export async function buttons(driver, text, within = '') {
  return driver.findElements(buttonLocator(text, within))
}

// Clicks the button once it can be used.
export async function press(driver, text, options = {}) {
  const element = await button(driver, text, options)
  await driver.wait(until.elementIsEnabled(element), options.ms ?? waitMs, `the button ${text} stayed disabled`)
  await element.click()
  return element
}

export async function type(driver, css, value) {
  const field = await find(driver, css)
  await field.clear()
  await field.sendKeys(value)
}

// Sends keys to whatever has the keyboard focus, as a keyboard user would.
export function keys(driver, ...sequence) {
  return driver.actions({ async: true }).sendKeys(...sequence).perform()
}

// What has the keyboard focus: its tag, its visible text and its name or label.
export function focused(driver) {
  return driver.executeScript(`const e = document.activeElement;
    return e ? { tag: e.tagName.toLowerCase(), text: (e.innerText || '').trim(), name: e.getAttribute('name') || '',
                 label: e.getAttribute('aria-label') || '' } : null`)
}

// Tabs forward until the focused element satisfies `accept`, at most `limit` presses.
export async function tabTo(driver, accept, what, limit = 40) {
  for (let i = 0; i < limit; i++) {
    const now = await focused(driver)
    if (now && accept(now)) return now
    await keys(driver, Key.TAB)
  }
  assert.fail(`Tab never reached ${what}`)
}

// Answers the service's arithmetic question, written as "a op b = ?".
export const keepingFailure = failureKeeper('workspace')

async function readyChallenge(driver) {
  await driver.wait(
    async () => /=\s*\?$/.test(await textOf(driver, '.challenge-question')),
    waitMs,
    'no challenge was shown',
  )
  const submit = await find(driver, 'button[type="submit"]')
  await driver.wait(until.elementIsEnabled(submit), waitMs, 'the submit button stayed disabled')
  return textOf(driver, '.challenge-question')
}

// Registers a new account on the sign-in view and continues into the main shell, which opens
// with the connection wizard.
export async function registerAndEnter(driver, username, password = 'workspace-pass-9') {
  const question = await readyChallenge(driver)
  await type(driver, 'input[name="username"]', username)
  await type(driver, 'input[name="password"]', password)
  await type(driver, 'input[name="confirmation"]', password)
  await type(driver, 'input[name="answer"]', solve(question))
  await (await find(driver, 'button[type="submit"]')).click()
  await find(driver, '.done-mark')
  await press(driver, '我已安全记录，继续登录')
  await find(driver, '.shell')
  await driver.wait(
    async () => (await driver.executeScript(`return document.querySelector('.account-button')?.textContent ?? ''`)).includes(username),
    waitMs,
    'the main shell did not name the user',
  )
}

// The signed-in user's id, as the sidebar's account button shows it ("UID · N").
export async function userId(driver) {
  const text = await driver.executeScript(`return document.querySelector('.account-button')?.textContent ?? ''`)
  const match = /UID · (\d+)/.exec(text)
  assert.ok(match, `no user id in ${text}`)
  return Number(match[1])
}

// Asks the shell to synchronise until `check` holds: the page synchronises by itself only every
// 15 s, and the service's world moves on in between.
export async function refreshUntil(driver, check, what, ms = waitMs) {
  const deadline = Date.now() + ms
  for (;;) {
    if (await check()) return
    if (Date.now() > deadline) assert.fail(`${what}: not reached within ${ms} ms`)
    // The shell may have left for the sign-in view meanwhile; then there is nothing to press.
    const [refresh] = await driver.findElements(By.css(refreshButton))
    if (refresh && (await refresh.isEnabled())) await refresh.click()
    await refreshSettled(driver, Math.max(0, deadline - Date.now()))
    await driver.wait(check, 2_000).catch(() => undefined)
  }
}

const refreshButton = 'button[aria-label="刷新服务端数据"]'

/** A page script's expression that holds while the open section still reads its data. */
export const sectionLoading = `(document.querySelector('.content')?.innerText ?? '').includes('正在读取服务端数据…')`

// A refresh is a synchronisation (the button is disabled meanwhile) and then a reload of the
// open account tab. Pressing again before both ended would start a second reload that could
// empty the table after the caller has seen the first one's rows.
async function refreshSettled(driver, ms) {
  await driver
    .wait(
      () => driver.executeScript(`return !(document.querySelector(arguments[0])?.disabled ?? false) && !${sectionLoading}`, refreshButton),
      Math.max(ms, 1),
    )
    .catch(() => undefined)
}

// The text of the first element matching `css`, or '' while there is none.
export async function textIfShown(driver, css) {
  const [element] = await driver.findElements(By.css(css))
  return element ? element.getText() : ''
}

// The open dialog's box.
export function dialogBox(driver) {
  return find(driver, '.modal-box[role="dialog"]')
}

export async function dialogHeading(driver) {
  return (await (await dialogBox(driver)).findElement(By.css('h2'))).getText()
}

export async function waitForNoDialog(driver) {
  await driver.wait(async () => (await driver.findElements(By.css('.modal-box'))).length === 0, waitMs, 'the dialog stayed open')
}

// Registers a pair in the open wizard with the mouse: bridge check, both aliases, the symbol.
export async function registerPairInWizard(driver, { a, b, symbol }) {
  assert.equal(await dialogHeading(driver), '连接向导')
  await press(driver, '一键检测', { within: 'modal-box' })
  await waitForPageText(driver, 'Bridge　已检测 2.0.0 · 本机程序')
  await type(driver, 'input[name="accountA"]', a)
  await type(driver, 'input[name="accountB"]', b)
  await type(driver, 'input[name="symbol"]', symbol)
  await waitForPageText(driver, '账户与品种格式符合要求，连接状态由服务端核验。')
  await press(driver, '登记模拟组合')
  await waitForNoDialog(driver)
  const text = await waitForPageText(driver, /模拟组合 #(\d+) 已登记。等待独立模拟执行端的双侧心跳，连接后方可配置策略。/)
  return Number(/模拟组合 #(\d+) 已登记/.exec(text)[1])
}

// Waits until the pair card shows the pair connected, synchronising meanwhile.
export async function waitForConnectedPair(driver) {
  await refreshUntil(
    driver,
    async () => (await buttons(driver, '配置策略', 'pair-card')).length > 0,
    'the pair never turned connected',
  )
  assert.match(await textOf(driver, '.pair-card .status-tag'), /^已连接$/)
}

// Opens the strategy dialog on the first pair, fills the parameters and asks for the preview.
export async function previewStrategy(driver, { lots = '0.10', stopLoss = '50', takeProfit = '80.5', insured = true } = {}) {
  await press(driver, '配置策略', { within: 'pair-card' })
  await driver.wait(async () => (await dialogHeading(driver)) === '新建策略', waitMs)
  await type(driver, 'input[name="lots"]', lots)
  await type(driver, 'input[name="stopLoss"]', stopLoss)
  await type(driver, 'input[name="takeProfit"]', takeProfit)
  const box = await find(driver, 'input[name="insured"]')
  if ((await box.isSelected()) !== insured) await box.click()
  await press(driver, '核对启动条件')
  await find(driver, '.strategy-preview')
  await driver.wait(
    until.elementIsEnabled(await button(driver, insured ? '确认启动策略' : '无保险启动')),
    waitMs,
    'the start button stayed disabled after the preview',
  )
}

// The start number kept in the page's local storage for the user, or null.
export function storedPending(driver, id) {
  return driver.executeScript(`return window.localStorage.getItem('kelo-pending-' + arguments[0])`, id)
}

export async function resize(driver, { width, height }) {
  await driver.manage().window().setRect({ width, height })
  await driver.wait(
    async () => (await driver.executeScript('return window.innerWidth')) <= width,
    waitMs,
    `the window did not take the width ${width}`,
  )
}

// Forces one theme through the top bar's theme switch; while a dialog or the detail drawer
// covers it (a click on a dialog's scrim would close the dialog) through the root element.
export async function useTheme(driver, theme) {
  const label = theme === 'dark' ? '深色主题' : '浅色主题'
  const covered = (await driver.findElements(By.css('.modal-box'))).length > 0
  const viaRoot = () => driver.executeScript(`document.documentElement.dataset.theme = arguments[0]`, theme)
  if (covered) {
    await viaRoot()
  } else {
    await (await find(driver, `[aria-label="${label}"]`)).click().catch(async (error) => {
      if (error.name !== 'ElementClickInterceptedError') throw error
      await viaRoot()
    })
  }
  await driver.wait(
    async () => (await driver.executeScript('return document.documentElement.dataset.theme')) === theme,
    waitMs,
  )
}

// Waits until the page has painted two frames after its last change: a screenshot taken sooner
// can show an older frame.
export async function painted(driver) {
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)))`)
}

// Screenshots in light and dark at both window sizes, named workspace-<name>-<size>-<theme>;
// `arrange` runs after each resize (a layout change may need the view prepared again).
export async function screenshots(driver, name, arrange = async () => {}) {
  const files = []
  for (const size of sizes) {
    await resize(driver, size)
    await arrange(size)
    for (const theme of ['light', 'dark']) {
      await useTheme(driver, theme)
      await painted(driver)
      files.push(await saveScreenshot(driver, `workspace-${name}-${size.width}x${size.height}-${theme}`))
    }
  }
  await resize(driver, sizes[0])
  return files
}
