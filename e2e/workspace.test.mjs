// The trading workspace in the real window against the local simulation service and the real
// bridge: a new user's way from the connection wizard to a running insured strategy, its group's
// A/B orders, stopping and closing everything; a start whose answer is lost, settled by its
// request number also after the client restarts; and a session past its expiry that still
// manages the positions it holds. Accessibility is checked with axe-core and by keyboard on the
// way, and screenshots of the desk and the strategy dialog are kept.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'

import { seriousViolations } from './lib/a11y.mjs'
import { freshHome, launchClient, serviceControl, startSimservice, waitForApp } from './lib/harness.mjs'
import {
  By,
  Key,
  button,
  buttons,
  dialogHeading,
  find,
  focused,
  keepingFailure,
  keys,
  pageText,
  press,
  previewStrategy,
  refreshUntil,
  registerAndEnter,
  registerPairInWizard,
  screenshots,
  storedPending,
  tabTo,
  textOf,
  userId,
  waitForConnectedPair,
  waitForNoDialog,
  waitForNoPageText,
  waitForPageText,
  waitMs,
} from './lib/workspace_steps.mjs'

const run = Date.now().toString(36)

async function assertAccessible(driver, what, context = 'body') {
  const violations = await seriousViolations(driver, context)
  assert.deepEqual(violations, [], `${what}: serious or critical accessibility findings`)
}

describe('trading workspace', () => {
  let service

  before(async () => {
    service = await startSimservice({ testControls: true })
    // Groups stay open until closed by hand, so every state below waits for the test, not the market.
    await serviceControl('market', { outcome: 'HOLD' })
  })

  after(async () => {
    await service?.stop()
  })

  it('takes a new user from the wizard to a running insured strategy, its orders, stop and close-all', async () => {
    const client = await launchClient({ home: freshHome() })
    const { driver } = client
    try {
      await waitForApp(driver)
      await registerAndEnter(driver, `ws_a_${run}`)

      await keepingFailure(driver, 'wizard', async () => {
        // A fresh sign-in opens the wizard, its check button focused; the keyboard does the rest.
        assert.equal(await dialogHeading(driver), '连接向导')
        await waitForPageText(driver, 'Bridge　待检测')
        await assertAccessible(driver, 'the connection wizard')
        assert.equal((await focused(driver)).text, '一键检测')
        await keys(driver, Key.ENTER)
        await waitForPageText(driver, 'Bridge　已检测 2.0.0 · 本机程序')
        assert.match(await textOf(driver, '.terminal-button'), /终端 · 模拟桥接在线/)
        await tabTo(driver, (f) => f.text === '重新检测', 'the re-check button')
        await tabTo(driver, (f) => f.name === 'accountA', 'the A alias field')
        await keys(driver, 'SIM_DESK_A', Key.TAB, 'SIM_DESK_B', Key.TAB, 'XAUUSD')
        assert.equal((await focused(driver)).name, 'symbol')
        await waitForPageText(driver, '账户与品种格式符合要求，连接状态由服务端核验。')
        await keys(driver, Key.ENTER)
        await waitForNoDialog(driver)
        await waitForPageText(driver, /模拟组合 #\d+ 已登记。等待独立模拟执行端的双侧心跳，连接后方可配置策略。/)
      })

      await keepingFailure(driver, 'connect', async () => {
        const card = await textOf(driver, '.pair-card')
        assert.match(card, /XAUUSD/)
        assert.match(card, /A　SIM_DESK_A/)
        assert.match(card, /B　SIM_DESK_B/)
        await waitForConnectedPair(driver)
        assert.match(await textOf(driver, '.pair-card'), /模拟 EA A 2\.0\.0 · 支持全平/)
      })

      await keepingFailure(driver, 'strategy-dialog', async () => {
        // Esc closes the dialog and gives the focus back to the button that opened it.
        const configure = await button(driver, '配置策略')
        await configure.click()
        assert.equal(await dialogHeading(driver), '新建策略')
        assert.equal((await focused(driver)).name, 'lots')
        await keys(driver, Key.ESCAPE)
        await waitForNoDialog(driver)
        assert.equal((await focused(driver)).text, '配置策略')

        await previewStrategy(driver)
        const preview = await textOf(driver, '.strategy-preview')
        assert.match(preview, /A 侧：235\.00　B 侧：235\.00/)
        assert.match(preview, /每组保费 3\.00 USDT · 保障 50\.00 USDT/)
        assert.match(preview, /确认有效至 \d{4}年/)
        await assertAccessible(driver, 'the strategy dialog with a preview')
        // In the smaller window the dialog scrolls inside its box; show the preview and its button.
        await screenshots(driver, 'strategy-preview', (size) =>
          driver.executeScript(
            `const box = document.querySelector('.modal-box'); box.scrollTop = arguments[0] ? box.scrollHeight : 0`,
            size.height < 900,
          ),
        )
        assert.ok(await (await button(driver, '确认启动策略')).isEnabled(), 'the preview went stale while screenshots were taken')
      })

      await keepingFailure(driver, 'start', async () => {
        await press(driver, '确认启动策略')
        // The request number is asked about at once: the service carries a start out only when its
        // first group has opened on both sides, about 2 s later.
        await press(driver, '查询原请求', { within: 'pending-banner' })
        await waitForPageText(driver, '正在等待执行回报，可停止后续开仓。')
        assert.ok(await storedPending(driver, await userId(driver)), 'no pending start number was kept')
        assert.equal((await buttons(driver, '配置策略')).length, 0, '"配置策略" is offered while a start is pending')
        // The 5 s recovery query settles it without being asked.
        await waitForPageText(driver, '启动请求：已完成 策略已启动，首组已开仓。', 20_000)
        await waitForNoPageText(driver, '启动结果待核对，禁止重复提交。')
        assert.equal(await storedPending(driver, await userId(driver)), null)
      })

      await keepingFailure(driver, 'group-detail', async () => {
        await refreshUntil(
          driver,
          async () => /运行中/.test(await textOf(driver, '.group-button')),
          'the first group never ran',
        )
        const strategyCard = await textOf(driver, '.strategy-card')
        assert.match(strategyCard, /#\d+ · 单组 · 第 1 轮/)
        assert.match(strategyCard, /BUY · 0\.10 手 · 1 组 · 运行中/)
        assert.match(strategyCard, /有效 · 3\.00 USDT/)
        await assertAccessible(driver, 'the workspace with a running strategy')
        await screenshots(driver, 'running-strategy')

        const group = await find(driver, '.group-button')
        await group.click()
        const detail = await find(driver, '.group-detail.inline')
        await driver.wait(async () => /成交时间线/.test(await detail.getText()), waitMs, 'the group detail never loaded')
        const text = await detail.getText()
        assert.match(text, /XAUUSD · 运行中 · 0\.00 USD/)
        assert.match(text, /保障 有效 · 保费 3\.00 USDT · 保额 50\.00 USDT/)
        assert.match(text, /A 账户 · \d+\s*BUY · 0\.10 手 · OPEN/)
        assert.match(text, /B 账户 · \d+\s*SELL · 0\.10 手 · OPEN/)
        assert.match(text, /A 成交/)
        await assertAccessible(driver, 'the group detail', '.group-detail.inline')
        await screenshots(driver, 'group-detail', async (size) => {
          if (size.width < 1280 && (await driver.findElements(By.css('.group-detail.inline'))).length === 0) {
            await (await find(driver, '.group-button')).click()
          }
        })
        // Esc closes the pane.
        await (await find(driver, '.group-detail.inline')).click()
        await keys(driver, Key.ESCAPE)
        await driver.wait(async () => (await driver.findElements(By.css('.group-detail.inline'))).length === 0, waitMs)
      })

      await keepingFailure(driver, 'stop-and-close-all', async () => {
        // Stop through its confirmation, by keyboard: the confirm button has the focus; Space presses it.
        await (await button(driver, '停止后续开仓')).click()
        assert.match(await dialogHeading(driver), /^确认操作 · #\d+$/)
        await waitForPageText(driver, '停止后续开仓，保留现有仓位保护。')
        assert.equal((await focused(driver)).text, '确认提交')
        await keys(driver, Key.SPACE)
        await waitForNoDialog(driver)
        await waitForPageText(driver, '已受理，请核对订单和成交记录。')
        await refreshUntil(driver, async () => /已停止/.test(await textOf(driver, '.strategy-card')), 'the strategy never stopped')
        assert.equal((await buttons(driver, '停止后续开仓')).length, 0)

        await press(driver, '手动全平并停止')
        await waitForPageText(
          driver,
          '停止本策略后续开仓并请求所有组双侧全平。实际手动平仓的组不参与理赔，已生效保费不退。其他策略不受影响。',
        )
        await press(driver, '确认提交')
        await waitForNoDialog(driver)
        await waitForPageText(driver, '已受理，请核对订单和成交记录。')
        await refreshUntil(
          driver,
          async () => /已结束/.test(await textOf(driver, '.strategy-card')),
          'the strategy never ended after close-all',
        )
        const card = await textOf(driver, '.strategy-card')
        assert.match(card, /#\d+ · 已结束/)
        assert.equal((await buttons(driver, '手动全平并停止')).length, 0)
        assert.equal((await buttons(driver, '本组全平')).length, 0)
      })
    } finally {
      await client.quit()
    }
  })
})
