// The window measured at its default size and at its smallest, 980 × 680, against the simulation
// service: the sign-in view without a page scrollbar, no dialog that scrolls sideways and no
// field placeholder cut short, tables whose amounts line up at the right in figures of one width
// with identifiers the size of their neighbours and nothing cut, and a ledger that names the
// balance each row shows.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'

import { failureKeeper, freshHome, launchClient, saveScreenshot, serviceControl, startSimservice, waitForApp } from './lib/harness.mjs'
import { addPair } from './lib/desk_api.mjs'
import { navigate, openTab, startInsuredStrategy, tableRows, waitForRows } from './lib/account_steps.mjs'
import { cutPlaceholders, firstRowCells, pageExtent, sidewaysScrollers } from './lib/window_checks.mjs'
import {
  By,
  Key,
  buttons,
  dialogHeading,
  find,
  keys,
  painted,
  press,
  previewStrategy,
  refreshUntil,
  registerAndEnter,
  resize,
  sizes,
  textOf,
  waitForNoDialog,
  waitMs,
} from './lib/workspace_steps.mjs'

const run = Date.now().toString(36)
const keep = failureKeeper('layout')
const smallest = { width: 980, height: 680 }
const measured = [sizes[0], smallest]

// The open dialog at both sizes: nothing in it scrolls sideways and every placeholder is whole.
async function dialogFits(driver, what, screenshot = null) {
  for (const size of measured) {
    await resize(driver, size)
    await painted(driver)
    const where = `${what} at ${size.width} × ${size.height}`
    assert.deepEqual(await sidewaysScrollers(driver, '.modal-scrim'), [], `${where} scrolls sideways`)
    assert.deepEqual(await cutPlaceholders(driver, '.modal-scrim'), [], `${where} cuts a placeholder`)
    if (screenshot && size === smallest) await saveScreenshot(driver, `layout-${screenshot}-${size.width}x${size.height}`)
  }
  await resize(driver, sizes[0])
}

// Closes whatever dialog an earlier step left open, so that each step starts from the shell.
async function closeDialogs(driver) {
  await resize(driver, sizes[0])
  for (let i = 0; i < 3 && (await driver.findElements(By.css('.modal-box'))).length > 0; i++) {
    await keys(driver, Key.ESCAPE)
    await painted(driver)
  }
}

// The amount the ledger shows ("-3.00 USDT") as hundredths, so that sums are exact.
function hundredths(text) {
  const match = /^(-?)(\d+)(?:\.(\d{1,2}))?\d* /.exec(text)
  assert.ok(match, `not an amount: ${text}`)
  const value = Number(match[2]) * 100 + Number((match[3] ?? '').padEnd(2, '0'))
  return match[1] ? -value : value
}

describe('the window at 1440 × 940 and at 980 × 680', () => {
  let service
  let client
  let driver

  before(async () => {
    service = await startSimservice({ testControls: true })
    await serviceControl('market', { outcome: 'HOLD' })
    client = await launchClient({ home: freshHome() })
    driver = client.driver
    await waitForApp(driver)
  })

  after(async () => {
    await client?.quit()
    await service?.stop()
  })

  it('shows the whole sign-in view at 980 × 680 without a page scrollbar, in both of its modes', async (t) => {
    t.after(() => resize(driver, sizes[0]))
    await keep(driver, 'sign-in', async () => {
      await driver.wait(async () => /=\s*\?$/.test(await textOf(driver, '.challenge-question')), waitMs, 'no challenge was shown')
      await resize(driver, smallest)
      for (const mode of ['创建账户', '登录', '创建账户']) {
        await (await driver.findElement(By.xpath(`//div[contains(@class,'mode-switch')]/button[normalize-space(.)='${mode}']`))).click()
        await painted(driver)
        const extent = await pageExtent(driver)
        assert.ok(extent.scrollHeight <= extent.clientHeight, `the page scrolls in ${mode}: ${JSON.stringify(extent)}`)
        assert.ok(extent.scrollWidth <= extent.clientWidth, `the page scrolls sideways in ${mode}: ${JSON.stringify(extent)}`)
        const bottom = await driver.executeScript(`return document.querySelector('.auth-footer').getBoundingClientRect().bottom`)
        assert.ok(bottom <= smallest.height, `the footer is cut in ${mode} (bottom ${bottom})`)
        if (mode === '创建账户') await saveScreenshot(driver, 'layout-sign-in-980x680')
      }
    })
  })

  it('scrolls no dialog sideways and cuts no placeholder, at either size', async () => {
    await keep(driver, 'wizard', async () => {
      await registerAndEnter(driver, `layout_${run}`)
      assert.equal(await dialogHeading(driver), '连接向导')
      await dialogFits(driver, 'the connection wizard', 'wizard')
      await keys(driver, Key.ESCAPE)
      await waitForNoDialog(driver)
    })

    await keep(driver, 'strategy', async () => {
      await addPair(driver, '1', 'LAY')
      await refreshUntil(driver, async () => (await buttons(driver, '配置策略', 'pair-card')).length === 1, 'the pair never turned connected')
      await previewStrategy(driver)
      await dialogFits(driver, 'the strategy dialog with a preview', 'strategy-dialog')
      await keys(driver, Key.ESCAPE)
      await waitForNoDialog(driver)
    })

    await keep(driver, 'confirmation', async () => {
      await press(driver, '解除')
      await dialogFits(driver, 'a confirmation')
      await keys(driver, Key.ESCAPE)
      await waitForNoDialog(driver)
    })

    await keep(driver, 'account-form', async () => {
      await navigate(driver, '资产中心')
      await press(driver, '充值保费')
      await dialogFits(driver, 'the top-up form')
      await keys(driver, Key.ESCAPE)
      await waitForNoDialog(driver)
      await navigate(driver, '交易工作台')
    })
  })

  it('names the balance each ledger row shows, so that each balance follows its own rows', async () => {
    const rows = await keep(driver, 'ledger', async () => {
      await closeDialogs(driver)
      // An insured group that ends at its stop loss gets an approved claim, paid in instalments
      // into the available balance from 09:00 Beijing time of the next day; its premium came
      // out of the premium balance.
      await serviceControl('market', { outcome: 'STOP_LOSS' })
      await startInsuredStrategy(driver, { a: 'SIM_LED_A', b: 'SIM_LED_B' })
      await serviceControl('clock', { advanceSeconds: 30 })
      await serviceControl('clock', { advanceSeconds: 2 * 86_400 })
      await navigate(driver, '资产中心')
      await openTab(driver, '资金流水')
      await refreshUntil(
        driver,
        async () => (await tableRows(driver)).some((cells) => cells[0].startsWith('理赔分期到账')),
        'no instalment reached the ledger',
      )
      return waitForRows(driver, 3)
    })

    await keep(driver, 'ledger-balances', async () => {
      const labels = await driver.executeScript(`return [...document.querySelectorAll('.content thead th')].map((th) => th.innerText.trim())`)
      const account = labels.indexOf('余额账户')
      assert.ok(account >= 0, `no column names the balance: ${labels.join(' | ')}`)
      const [amount, balance] = [labels.indexOf('变动金额'), labels.indexOf('余额')]
      const expected = { 模拟体验保费: '保费余额', 保费扣除: '保费余额', 理赔分期到账: '可用余额' }
      // Oldest first, every row's balance is its own account's balance before it plus its amount.
      const running = {}
      for (const cells of [...rows].reverse()) {
        const kind = Object.keys(expected).find((prefix) => cells[0].startsWith(prefix))
        if (kind) assert.equal(cells[account], expected[kind], cells.join(' | '))
        const before = running[cells[account]] ?? 0
        running[cells[account]] = before + hundredths(cells[amount])
        assert.equal(hundredths(cells[balance]), running[cells[account]], `a balance that does not follow its account: ${cells.join(' | ')}`)
      }
      assert.deepEqual(Object.keys(running).sort(), ['保费余额', '可用余额'])
      // Once synchronised, the panel's two balances are those the newest row of each shows.
      const metric = (label) =>
        driver.executeScript(
          `return [...document.querySelectorAll('.metric-card')].find((c) => c.innerText.includes(arguments[0]))?.querySelector('.metric-value')?.innerText ?? ''`,
          label,
        )
      const shown = (cents) => `${(cents / 100).toFixed(2)} USDT`
      await refreshUntil(
        driver,
        async () => (await metric('保费余额')) === shown(running['保费余额']) && (await metric('可用余额')) === shown(running['可用余额']),
        'the panel never showed the balances of the ledger',
      )
      for (const size of measured) {
        await resize(driver, size)
        await painted(driver)
        await saveScreenshot(driver, `layout-ledger-${size.width}x${size.height}`)
      }
    })
  })

  it('lines amounts up at the right, keeps identifiers the size of their neighbours and cuts nothing at 980 × 680', async (t) => {
    t.after(() => resize(driver, sizes[0]))
    const tables = [
      { section: '交易记录', tab: '交易记录', amounts: ['手数', '保费', '盈亏'], id: '交易组', neighbour: '策略' },
      { section: '资产中心', tab: '资金流水', amounts: ['变动金额', '余额'], id: null, neighbour: null },
    ]
    for (const table of tables) {
      await keep(driver, `table-${table.tab}`, async () => {
        await closeDialogs(driver)
        await navigate(driver, table.section)
        await openTab(driver, table.tab)
        await waitForRows(driver)
        await resize(driver, smallest)
        await painted(driver)
        const cells = await firstRowCells(driver)
        const cell = (label) => cells.find((each) => each.label === label)
        for (const label of table.amounts) {
          assert.equal(cell(label).align, 'right', `${table.tab}: ${label} is not right-aligned`)
          assert.match(cell(label).numeric, /tabular-nums/, `${table.tab}: ${label} has no tabular figures`)
        }
        if (table.id) assert.equal(cell(table.id).fontSize, cell(table.neighbour).fontSize, `${table.tab}: ${table.id} is another size`)
        assert.deepEqual(cells.filter((each) => each.cut).map((each) => each.label), [], `${table.tab}: cells cut`)
        const frame = await driver.executeScript(`const s = document.querySelector('.table-scroll'); return [s.scrollWidth, s.clientWidth]`)
        assert.ok(frame[0] <= frame[1], `${table.tab} scrolls sideways at 980 px: ${frame}`)
        const extent = await pageExtent(driver)
        assert.ok(extent.scrollWidth <= extent.clientWidth, `the page scrolls sideways: ${JSON.stringify(extent)}`)
        await saveScreenshot(driver, `layout-table-${table.section === '交易记录' ? 'records' : 'ledger'}-980x680`)
      })
    }
    await resize(driver, sizes[0])
    await find(driver, '.shell')
  })
})
