// The window by keyboard, in the real window against the simulation service: the navigation
// drawer and the order-detail drawer of a 980 × 680 window keep the keyboard, close on Esc and
// give the focus back; destructive confirmations open on "取消"; and a start refused for an
// expired preview leaves the focus in its dialog, where Esc still works.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'

import { failureKeeper, freshHome, launchClient, serviceControl, startSimservice } from './lib/harness.mjs'
import { deskWithRunningStrategy } from './lib/desk_api.mjs'
import { navigate, openRow, openTab, waitForRows } from './lib/account_steps.mjs'
import { focusInside } from './lib/window_checks.mjs'
import {
  By,
  Key,
  dialogHeading,
  find,
  focused,
  keys,
  press,
  resize,
  sizes,
  type,
  waitForNoDialog,
  waitForPageText,
  waitMs,
} from './lib/workspace_steps.mjs'

const run = Date.now().toString(36)
const keep = failureKeeper('keyboard')
const smallest = { width: 980, height: 680 }

// Presses Tab (or Shift+Tab) `times` times and names every place the focus reached outside `css`.
async function tabsLeaving(driver, css, times, back = false) {
  const outside = []
  for (let i = 0; i < times; i++) {
    await (back ? keys(driver, Key.SHIFT, Key.TAB, Key.SHIFT) : keys(driver, Key.TAB))
    if (!(await focusInside(driver, css))) outside.push(JSON.stringify(await focused(driver)))
  }
  return outside
}

describe('the window by keyboard', () => {
  let service
  let client
  let driver
  let desk

  before(async () => {
    service = await startSimservice({ testControls: true })
    await serviceControl('market', { outcome: 'HOLD' })
    client = await launchClient({ home: freshHome() })
    driver = client.driver
    desk = await keep(driver, 'setup', () => deskWithRunningStrategy(driver, `keys_${run}`, { secondPair: true, prefix: 'KEY' }))
  })

  after(async () => {
    await client?.quit()
    await service?.stop()
  })

  it('keeps the keyboard in the navigation drawer at 980 × 680, closes it on Esc and returns to the menu button', async (t) => {
    t.after(() => resize(driver, sizes[0]))
    await keep(driver, 'navigation-drawer', async () => {
      await resize(driver, smallest)
      await driver.executeScript(`document.querySelector('.menu-button').focus()`)
      await keys(driver, Key.ENTER)
      await find(driver, '.shell.drawer-open')
      assert.ok(await focusInside(driver, '.sidebar'), `the focus stayed outside the drawer: ${JSON.stringify(await focused(driver))}`)
      assert.deepEqual(await tabsLeaving(driver, '.sidebar', 20), [], 'Tab left the drawer')
      assert.deepEqual(await tabsLeaving(driver, '.sidebar', 4, true), [], 'Shift+Tab left the drawer')
      await keys(driver, Key.ESCAPE)
      await driver.wait(async () => (await driver.findElements(By.css('.shell.drawer-open'))).length === 0, waitMs, 'Esc left the drawer open')
      assert.equal((await focused(driver)).label, '打开导航')
    })
  })

  it('lays the order detail at 980 × 680 over a scrim that keeps the keyboard, and closes it on Esc', async (t) => {
    t.after(() => resize(driver, sizes[0]))
    await keep(driver, 'detail-drawer', async () => {
      await resize(driver, smallest)
      const group = await find(driver, '.group-button')
      // The group's status may move on meanwhile; its number stays.
      const name = /^#\d+ · /.exec(await group.getText())[0]
      await driver.executeScript('arguments[0].focus()', group)
      await keys(driver, Key.ENTER)
      await find(driver, '.group-detail.inline')
      const scrim = await driver.findElements(By.css('.detail-scrim'))
      assert.ok(scrim.length === 1 && (await scrim[0].isDisplayed()), 'the detail drawer has no scrim over the desk')
      assert.ok(await focusInside(driver, '.detail-column'), 'the focus did not move into the detail')
      assert.deepEqual(await tabsLeaving(driver, '.detail-column', 8), [], 'Tab left the detail drawer')
      await keys(driver, Key.ESCAPE)
      await driver.wait(async () => (await driver.findElements(By.css('.group-detail'))).length === 0, waitMs, 'Esc left the detail open')
      assert.ok((await focused(driver)).text.startsWith(name), `the focus did not return to ${name}`)
    })
  })

  it('opens every destructive confirmation on "取消", so that Enter cancels it', async () => {
    await keep(driver, 'confirmations', async () => {
      for (const action of ['停止后续开仓', '手动全平并停止', '本组全平', '解除']) {
        await press(driver, action)
        assert.match(await dialogHeading(driver), /^确认操作 · #\d+$/)
        assert.equal((await focused(driver)).text, '取消', `"${action}" opened with the focus elsewhere`)
        await keys(driver, Key.ENTER)
        await waitForNoDialog(driver)
      }
      // Nothing was carried out: the strategy still runs and both pairs are there.
      await waitForPageText(driver, `#${desk.strategyId} · 多组`)
      assert.equal((await driver.findElements(By.css('.pair-card'))).length, 2)
      assert.equal((await driver.findElements(By.xpath(`//button[normalize-space(.)='停止后续开仓']`))).length, 1)
    })
  })

  it('opens the revocation of a device without the focus on its submit button', async () => {
    await keep(driver, 'revoke-device', async () => {
      await navigate(driver, '个人中心')
      await openTab(driver, '登录设备')
      await waitForRows(driver)
      await openRow(driver, 0)
      await press(driver, '撤销该设备')
      await driver.wait(async () => (await dialogHeading(driver)) === '撤销登录设备', waitMs)
      const now = await focused(driver)
      assert.notEqual(now.text, '确认提交', 'the revocation opened on its submit button')
      assert.ok(await focusInside(driver, '[role="dialog"]'), `the focus left the dialog: ${JSON.stringify(now)}`)
      await keys(driver, Key.ESCAPE)
      await waitForNoDialog(driver)
      await navigate(driver, '交易工作台')
    })
  })

  it('keeps the focus in the strategy dialog after a start refused for an expired preview', async () => {
    await keep(driver, 'expired-preview', async () => {
      const configure = await driver.findElement(
        By.xpath(`//li[contains(@class,'pair-card')][.//p[contains(., 'SIM_KEY_A2')]]//button[normalize-space(.)='配置策略']`),
      )
      await driver.executeScript('arguments[0].focus()', configure)
      await keys(driver, Key.ENTER)
      await driver.wait(async () => (await dialogHeading(driver)) === '新建策略', waitMs)
      await type(driver, 'input[name="lots"]', '0.10')
      await type(driver, 'input[name="stopLoss"]', '50')
      await type(driver, 'input[name="takeProfit"]', '80.5')
      await press(driver, '核对启动条件')
      await find(driver, '.strategy-preview')
      // The preview is good for two minutes on the service clock; the window learns of the
      // clock's move only at its next synchronisation, so the start is still offered.
      await serviceControl('clock', { advanceSeconds: 150 })
      await press(driver, '确认启动策略')
      await find(driver, '.modal-foot .dialog-message.error')
      assert.equal((await driver.findElements(By.css('.strategy-preview'))).length, 0)
      assert.ok(await focusInside(driver, '.modal-box'), `the focus fell out of the dialog: ${JSON.stringify(await focused(driver))}`)
      await keys(driver, Key.ESCAPE)
      await waitForNoDialog(driver)
      assert.equal((await focused(driver)).text, '配置策略')
    })
  })
})
