// The trading workspace in the real window against the local simulation service and the real
// bridge: a new user's way from the connection wizard to a running insured strategy, its group's
// A/B orders, stopping and closing everything; a start whose answer is lost, settled by its
// request number also after the client restarts; and a session past its expiry that still
// manages the positions it holds, looks at their records and calendar and comes back to them
// after the client restarts. Accessibility is checked with axe-core and by keyboard on the
// way, and screenshots of the connection wizard, the desk and the strategy dialog are kept.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'

import { seriousViolations } from './lib/a11y.mjs'
import { freshHome, invokeFromPage, launchClient, serviceControl, startSimservice, waitForApp } from './lib/harness.mjs'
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
  loseNextStartAnswer,
  pageText,
  press,
  previewStrategy,
  refreshUntil,
  registerAndEnter,
  registerPairInWizard,
  screenshots,
  storedPending,
  tabTo,
  textIfShown,
  textOf,
  type,
  until,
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
        await screenshots(driver, 'wizard')
        assert.equal((await focused(driver)).name, 'symbol')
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
        // In the smaller window the dialog's body scrolls between its fixed head and foot: show the
        // preview there, and the start button must stay inside the window at every size.
        await screenshots(driver, 'strategy-preview', async (size) => {
          await driver.executeScript(
            `const body = document.querySelector('.modal-body'); body.scrollTop = arguments[0] ? body.scrollHeight : 0`,
            size.height < 900,
          )
          const startVisible = await driver.executeScript(
            `const b = [...document.querySelectorAll('.modal-foot button')].find((e) => e.textContent.trim() === '确认启动策略');
             if (!b) return false;
             const r = b.getBoundingClientRect();
             return r.top >= 0 && r.bottom <= window.innerHeight`,
          )
          assert.ok(startVisible, `the start button is outside the ${size.width}×${size.height} window`)
        })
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

        // By keyboard: Tab to the group, Enter shows its detail with the focus inside the pane,
        // Esc closes the pane and gives the focus back to the group.
        // From the refresh button above the desk, Tab goes through the cards to the group.
        await (await find(driver, 'button[aria-label="刷新服务端数据"]')).click()
        const groupFocused = await tabTo(driver, (f) => /^#\d+ · 运行中/.test(f.text), 'the group button')
        await keys(driver, Key.ENTER)
        await find(driver, '.group-detail.inline')
        assert.equal(
          await driver.executeScript(`return document.querySelector('.group-detail.inline').contains(document.activeElement)`),
          true,
          'the focus did not move into the detail pane',
        )
        await keys(driver, Key.ESCAPE)
        await driver.wait(async () => (await driver.findElements(By.css('.group-detail.inline'))).length === 0, waitMs)
        assert.equal((await focused(driver)).text, groupFocused.text)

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
        await press(driver, '刷新详情', { within: 'group-detail' })
        await driver.wait(
          async () => /B 账户 · \d+/.test(await textIfShown(driver, '.group-detail.inline')),
          waitMs,
          'the detail did not load again',
        )
        await (await find(driver, 'button[aria-label="关闭详情"]')).click()
        await driver.wait(async () => (await driver.findElements(By.css('.group-detail.inline'))).length === 0, waitMs)
      })

      await keepingFailure(driver, 'stop-and-close-all', async () => {
        // Stop through its confirmation, by keyboard: the dialog opens on "取消", so a stray
        // Enter cancels; Tab reaches the confirm button and Space presses it.
        await (await button(driver, '停止后续开仓')).click()
        assert.match(await dialogHeading(driver), /^确认操作 · #\d+$/)
        await waitForPageText(driver, '停止后续开仓，保留现有仓位保护。')
        assert.equal((await focused(driver)).text, '取消')
        await keys(driver, Key.TAB)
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

  it('settles a start whose answer was lost by its request number, also after the client restarts', async () => {
    const home = freshHome()
    let client = await launchClient({ home })
    let uid
    let kept
    try {
      const { driver } = client
      await waitForApp(driver)
      await registerAndEnter(driver, `ws_b_${run}`)
      uid = await userId(driver)
      await registerPairInWizard(driver, { a: 'SIM_LOST_A', b: 'SIM_LOST_B', symbol: 'EURUSD' })
      await waitForConnectedPair(driver)

      await keepingFailure(driver, 'unseen-start', async () => {
        // The gateway in front of the service fails before the service sees the start.
        await serviceControl('fault', { path: '/trading/start', method: 'POST', status: 502, body: { message: '上游网关超时' }, times: 1 })
        await previewStrategy(driver, { insured: false })
        await waitForPageText(driver, '保费 0 USDT，本次策略所有订单均不参与理赔')
        await press(driver, '无保险启动')
        await waitForNoDialog(driver)
        await waitForPageText(driver, '上游网关超时')
        await waitForPageText(driver, '启动结果待核对，禁止重复提交。')
        assert.match(await storedPending(driver, uid), /^[0-9a-f-]{36}$/)
        assert.equal((await buttons(driver, '配置策略')).length, 0)
        // The recovery query runs by itself and finds that the service never received it.
        const text = await waitForPageText(driver, '服务端未收到该启动请求，未开仓。请重新配置并确认。', 20_000)
        assert.ok(!text.includes('。。'), 'a doubled full stop in the recovery text')
        await waitForNoPageText(driver, '启动结果待核对，禁止重复提交。')
        assert.equal(await storedPending(driver, uid), null)
      })

      await keepingFailure(driver, 'refused-behind-lost-answer', async () => {
        // The service refuses an insured start while insurance is paused, but the answer is lost:
        // the recovery query brings the refusal and its advice.
        await previewStrategy(driver, { insured: true })
        await serviceControl('insurance', { paused: true })
        await loseNextStartAnswer()
        await press(driver, '确认启动策略')
        await waitForNoDialog(driver)
        await waitForPageText(driver, '投保业务已暂停，本机未受理开仓。请重试，或主动取消投保后重新核对。', 20_000)
        await waitForNoPageText(driver, '启动结果待核对，禁止重复提交。')
        await serviceControl('insurance', { paused: false })
      })

      await keepingFailure(driver, 'lost-answer', async () => {
        // This time the service carries the start out but its answer is lost; the answer is held
        // back long enough to keep every recovery query away until the client has restarted.
        await loseNextStartAnswer({ delayMs: 3_000 })
        await previewStrategy(driver, { insured: false })
        await press(driver, '无保险启动')
        await driver.wait(async () => (kept = await storedPending(driver, uid)) !== null, waitMs, 'no pending number was stored')
        await serviceControl('fault', { path: `/trading/requests/${kept}`, method: 'GET', status: 503, body: { message: '查询暂不可用' } })
        await waitForNoDialog(driver)
        await waitForPageText(driver, '启动结果待核对，禁止重复提交。')
        assert.equal(await storedPending(driver, uid), kept)
      })
    } finally {
      await client.quit()
    }

    client = await launchClient({ home })
    try {
      const { driver } = client
      await waitForApp(driver)
      await keepingFailure(driver, 'restart', async () => {
        await waitForPageText(driver, '启动结果待核对，禁止重复提交。')
        assert.equal(await storedPending(driver, uid), kept)
        assert.equal((await buttons(driver, '配置策略')).length, 0)
        await serviceControl('clear-faults')
        await waitForPageText(driver, '启动请求：已完成 策略已启动，首组已开仓。', 20_000)
        await waitForNoPageText(driver, '启动结果待核对，禁止重复提交。')
        assert.equal(await storedPending(driver, uid), null)
        await refreshUntil(driver, async () => /运行中/.test(await textIfShown(driver, '.strategy-card')), 'the started strategy never showed')
        assert.match(await textOf(driver, '.strategy-card'), /BUY · 0\.10 手 · 1 组 · 运行中/)
      })
    } finally {
      await client.quit()
    }
  })

  it('keeps managing open positions after the session has expired, also after a restart, and nothing else', async () => {
    const home = freshHome()
    let client = await launchClient({ home })
    try {
      let { driver } = client
      await waitForApp(driver)
      await registerAndEnter(driver, `ws_c_${run}`)
      await registerPairInWizard(driver, { a: 'SIM_OLD_A', b: 'SIM_OLD_B', symbol: 'XAUUSD' })
      await waitForConnectedPair(driver)
      await previewStrategy(driver)
      await press(driver, '确认启动策略')
      await waitForNoDialog(driver)
      await refreshUntil(driver, async () => /运行中/.test(await textOf(driver, '.group-button')), 'the group never ran')
      await waitForNoPageText(driver, '启动结果待核对，禁止重复提交。', 20_000)

      await keepingFailure(driver, 'expired', async () => {
        await serviceControl('clock', { advanceSeconds: 30 * 86_400 + 120 })
        await refreshUntil(driver, async () => (await pageText(driver)).includes('会话已到期，旧仓仍受保护。'), 'the expiry was never shown')
        assert.equal(await textOf(driver, '.session-indicator'), '仅管理旧仓')
        assert.match(await textOf(driver, '.group-button'), /运行中/)
        assert.equal((await buttons(driver, '配置策略')).length, 0)
        assert.equal((await buttons(driver, '解除')).length, 0)
        assert.match(await textOf(driver, '.terminal-button'), /终端/)

        // Other sections need a new sign-in; the way back leads to the old positions.
        await (await driver.findElement(By.xpath(`//nav//button[contains(normalize-space(.), '资产中心')]`))).click()
        await waitForPageText(driver, '旧仓保护持续运行。')
        await press(driver, '返回管理旧仓')
        await waitForPageText(driver, '会话已到期，旧仓仍受保护。')
      })

      // The records stay open to it, their calendar tab included, and looking at them keeps
      // the session.
      await keepingFailure(driver, 'expired-calendar', async () => {
        await (await driver.findElement(By.xpath(`//nav//button[contains(normalize-space(.), '交易记录')]`))).click()
        const calendarTab = By.xpath(`//button[@role='tab'][normalize-space(.)='盈亏日历']`)
        await (await driver.wait(until.elementLocated(calendarTab), waitMs, 'no calendar tab')).click()
        await driver.wait(
          async () => (await driver.findElements(By.css('.pnl-calendar[aria-busy="false"]'))).length > 0,
          waitMs,
          'the calendar never finished loading',
        )
        assert.equal((await driver.findElements(By.css('.banner.error'))).length, 0, await pageText(driver))
        assert.equal((await driver.findElements(By.css('.auth'))).length, 0)
        assert.equal(await textOf(driver, '.session-indicator'), '仅管理旧仓')
        const stored = await invokeFromPage(driver, 'session_read')
        assert.equal(stored.ok, true)
        assert.equal(typeof stored.value.id, 'number', JSON.stringify(stored))
      })

      // Started again, the client confirms the expired session and comes back to manage the
      // old positions.
      await client.quit()
      client = await launchClient({ home })
      driver = client.driver
      await waitForApp(driver)
      await keepingFailure(driver, 'expired-restart', async () => {
        await waitForPageText(driver, '会话已到期，旧仓仍受保护。')
        assert.equal(await textOf(driver, '.session-indicator'), '仅管理旧仓')
        assert.match(await textOf(driver, '.group-button'), /运行中/)
      })

      await keepingFailure(driver, 'expired-manage', async () => {
        // Registering a pair is refused in the wizard.
        await (await find(driver, 'button[aria-label="添加账户组合"]')).click()
        await find(driver, 'input[name="accountA"]')
        await type(driver, 'input[name="accountA"]', 'SIM_NEW_A')
        await type(driver, 'input[name="accountB"]', 'SIM_NEW_B')
        await type(driver, 'input[name="symbol"]', 'XAUUSD')
        assert.equal(await (await button(driver, '登记模拟组合')).isEnabled(), false)
        await keys(driver, Key.ESCAPE)
        await waitForNoDialog(driver)

        await press(driver, '停止后续开仓')
        await press(driver, '确认提交')
        await waitForNoDialog(driver)
        await waitForPageText(driver, '已受理，请核对订单和成交记录。')
        await refreshUntil(driver, async () => /已停止/.test(await textOf(driver, '.strategy-card')), 'the strategy never stopped')

        await press(driver, '本组全平')
        await waitForPageText(driver, '仅全平本组 A/B 双侧，实际手动平仓后本组不赔，已生效保费不退。')
        await press(driver, '确认提交')
        await waitForNoDialog(driver)
        await waitForPageText(driver, '已受理，请核对订单和成交记录。')
        // With nothing left open the expired session is refused everywhere, and the client
        // returns to the sign-in view with the stored session removed.
        await refreshUntil(driver, async () => (await driver.findElements(By.css('.auth'))).length > 0, 'the expired session stayed signed in')
        const stored = await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
          window.keloNative.invoke('session_read', {}).then((text) => done(JSON.parse(text)), (e) => done({ failed: String(e.message) }))`)
        assert.deepEqual(stored, {})
      })
    } finally {
      await client.quit()
    }
  })
})
