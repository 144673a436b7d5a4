// The desk when its data cannot be read, and the chosen group's detail as the market moves, in
// the real window against the simulation service: a workspace answer refused with 503 and one
// larger than the client accepts both leave an unknown desk (never an empty one) that still
// stops what the last confirmed snapshot showed running; a group that reaches its take profit
// shows so in its open detail at the next synchronisation, read again once.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'

import { failureKeeper, freshHome, launchClient, serviceControl } from './lib/harness.mjs'
import { deskWithRunningStrategy, startStrategy } from './lib/desk_api.mjs'
import { startLoggedService } from './lib/service_process.mjs'
import {
  buttons,
  dialogHeading,
  find,
  focused,
  pageText,
  press,
  refreshUntil,
  screenshots,
  textIfShown,
  textOf,
  waitForNoDialog,
  waitForNoPageText,
  waitForPageText,
  waitMs,
} from './lib/workspace_steps.mjs'

const run = Date.now().toString(36)
const keep = failureKeeper('desk-unknown')
const unconfirmed = '交易台数据未能确认，最近一次确认于 '
// The answer limit of the client's gateway is 2,097,152 bytes.
const oversized = 2_200_000

async function pressRefresh(driver) {
  const refresh = await find(driver, 'button[aria-label="刷新服务端数据"]')
  await driver.wait(async () => refresh.isEnabled(), waitMs, 'the refresh button stayed disabled')
  await refresh.click()
}

function footer(driver) {
  return textOf(driver, '.footer-health')
}

describe('the desk without a confirmed snapshot, and the chosen group as the market moves', () => {
  let service
  let client
  let driver
  let desk

  before(async () => {
    service = await startLoggedService()
    await serviceControl('market', { outcome: 'HOLD' })
    client = await launchClient({ home: freshHome() })
    driver = client.driver
    desk = await keep(driver, 'setup', () => deskWithRunningStrategy(driver, `unknown_${run}`, { secondPair: true, prefix: 'UNK' }))
  })

  after(async () => {
    await client?.quit()
    await service?.stop()
  })

  it('draws an unreadable workspace as unknown, says what failed, and still stops the last running strategy', async () => {
    await keep(driver, 'refused', async () => {
      await serviceControl('fault', { path: '/trading/workspace', method: 'GET', status: 503, body: { message: '交易台暂不可用' } })
      await pressRefresh(driver)
      const text = await waitForPageText(driver, unconfirmed)
      for (const empty of ['连接交易账户', '0 个策略', '暂无运行策略']) {
        assert.ok(!text.includes(empty), `the unknown desk shows "${empty}":\n${text}`)
      }
      assert.equal(await footer(driver), '数据未能同步 · 交易台暂不可用')
      // Only what the service checks against the strategy's current state is offered.
      assert.match(text, /最近确认时仍在运行的策略/)
      assert.match(await textOf(driver, '.strategy-card.last-known'), new RegExp(`#${desk.strategyId} · 多组`))
      assert.equal((await buttons(driver, '停止后续开仓')).length, 1)
      for (const absent of ['配置策略', '解除', '本组全平']) {
        assert.equal((await buttons(driver, absent)).length, 0, `"${absent}" is offered on the unknown desk`)
      }
      assert.equal((await driver.findElements({ css: 'button[aria-label="添加账户组合"]' })).length, 0)
    })

    await keep(driver, 'oversized', async () => {
      await serviceControl('clear-faults')
      await serviceControl('fault', { path: '/trading/workspace', method: 'GET', padToBytes: oversized })
      await pressRefresh(driver)
      await driver.wait(async () => (await footer(driver)) === '数据未能同步 · 服务响应超过允许大小', waitMs, 'the footer never named the oversized answer')
      const text = await pageText(driver)
      assert.match(text, new RegExp(unconfirmed))
      assert.ok(!text.includes('暂无运行策略'), text)
      await screenshots(driver, 'unknown-desk')
    })

    await keep(driver, 'stop-last-known', async () => {
      await press(driver, '停止后续开仓')
      assert.equal(await dialogHeading(driver), `确认操作 · #${desk.strategyId}`)
      await waitForPageText(driver, '交易台数据未能确认：本操作针对最近确认的策略，由服务端按其当前状态核验。')
      assert.equal((await focused(driver)).text, '取消')
      await press(driver, '确认提交')
      await waitForNoDialog(driver)
      await waitForPageText(driver, '已受理，请核对订单和成交记录。')
    })

    await keep(driver, 'recovered', async () => {
      await serviceControl('clear-faults')
      await refreshUntil(
        driver,
        async () => (await textIfShown(driver, '.strategy-card:not(.last-known)')).includes('已停止'),
        'the stopped strategy never showed',
      )
      await waitForNoPageText(driver, unconfirmed)
      assert.equal(await footer(driver), '模拟服务正常')
    })
  })

  it('reads the chosen group again when a synchronisation shows that it reached its take profit', async () => {
    const groupId = await keep(driver, 'group-open', async () => {
      await serviceControl('clear-faults')
      // Every group opened from now on reaches its take profit 20 s later on the service clock.
      await serviceControl('market', { outcome: 'TAKE_PROFIT' })
      const started = await startStrategy(driver, desk.secondPair, { mode: 'SINGLE', totalGroups: 1 })
      let id = null
      await refreshUntil(
        driver,
        async () => {
          for (const card of await driver.findElements({ css: '.strategy-card' })) {
            const text = await card.getText()
            const match = text.startsWith(`#${started.id} · `) && /#(\d+) · 运行中/.exec(text)
            if (match) id = Number(match[1])
          }
          return id !== null
        },
        'the new group never ran',
      )
      return id
    })

    const group = await keep(driver, 'group-detail', async () => {
      const button = await driver.findElement({ xpath: `//button[contains(@class,'group-button')][starts-with(normalize-space(.), '#${groupId} · ')]` })
      await button.click()
      const detail = await find(driver, '.group-detail.inline')
      await driver.wait(async () => /XAUUSD · 运行中/.test(await detail.getText()), waitMs, 'the detail never showed the running group')
      return button
    })

    await keep(driver, 'take-profit', async () => {
      const groupReads = new RegExp(`^GET /api/v2/trading/groups/${groupId}$`)
      const before = service.count(groupReads)
      await serviceControl('clock', { advanceSeconds: 30 })
      await pressRefresh(driver)
      await driver.wait(async () => /已结束/.test(await group.getText()), waitMs, 'the card never showed the group ended')
      const card = /#\d+ · 已结束　(\S+ USD)/.exec(await group.getText())
      assert.ok(card, await group.getText())
      // Without "刷新详情" the detail follows the card, status and result alike.
      await driver.wait(
        async () => (await textIfShown(driver, '.group-detail.inline')).includes(`XAUUSD · 已结束 · ${card[1]}`),
        waitMs,
        `the detail stayed stale beside "${card[0]}"`,
      )
      const detail = await textOf(driver, '.group-detail.inline')
      assert.ok(!/OPEN/.test(detail), `an order of the ended group still shows open:\n${detail}`)
      // One synchronisation that showed one change read the group once.
      await driver.sleep(1_000)
      assert.equal(service.count(groupReads) - before, 1)
    })
  })
})
