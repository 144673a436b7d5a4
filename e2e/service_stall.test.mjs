// The desk while the simulation service stalls or restarts, in the real window: a service stopped
// for 30 s (SIGSTOP) with a strategy running and a start sent into the stall, then let go on
// (SIGCONT); and a service that comes back with a fresh world in which the session no longer
// exists. What the service itself was asked is read from its request log.
import { afterEach, describe, it } from 'node:test'
import assert from 'node:assert/strict'

import {
  failureKeeper,
  freshHome,
  invokeFromPage,
  launchClient,
  saveScreenshot,
  serviceControl,
} from './lib/harness.mjs'
import { deskWithRunningStrategy, serviceCall } from './lib/desk_api.mjs'
import { startLoggedService } from './lib/service_process.mjs'
import {
  By,
  button,
  buttons,
  dialogHeading,
  find,
  pageText,
  painted,
  storedPending,
  textOf,
  type,
  userId,
  waitForNoDialog,
  waitForNoPageText,
  waitForPageText,
  waitMs,
} from './lib/workspace_steps.mjs'

const run = Date.now().toString(36)
const stallMs = 30_000
const startRequests = /^POST \/api\/v2\/trading\/start$/
const pendingBanner = '启动结果待核对，禁止重复提交。'
const keepFailure = failureKeeper('service-stall')

// The pair card that shows the alias.
async function pairCard(driver, alias) {
  const cards = await driver.findElements(By.css('.pair-card'))
  for (const card of cards) if ((await card.getText()).includes(alias)) return card
  assert.fail(`no pair card shows ${alias}`)
}

describe('a stalled or restarted simulation service', () => {
  let service
  let client

  afterEach(async () => {
    await client?.quit()
    client = undefined
    await service?.stop()
    service = undefined
  })

  it('locks changes while the service stalls, recovers by itself and settles a start sent into the stall', async () => {
    service = await startLoggedService()
    // Every group reaches its take profit after 20 s and the next opens 6 s later, so the world
    // moves on during the stall too.
    await serviceControl('market', { outcome: 'TAKE_PROFIT' })
    client = await launchClient({ home: freshHome() })
    const { driver } = client
    const { strategyId } = await keepFailure(driver, 'stall-setup', () =>
      deskWithRunningStrategy(driver, `stall_a_${run}`, { secondPair: true }),
    )
    const user = await userId(driver)

    // A preview on the free pair, good for two minutes, so that the start can be sent at once.
    await keepFailure(driver, 'stall-preview', async () => {
      const card = await pairCard(driver, 'SIM_STALL_B2')
      await (await card.findElement(By.xpath('.//button[normalize-space(.)="配置策略"]'))).click()
      await driver.wait(async () => (await dialogHeading(driver)) === '新建策略', waitMs)
      await type(driver, 'input[name="lots"]', '0.10')
      await type(driver, 'input[name="stopLoss"]', '50')
      await type(driver, 'input[name="takeProfit"]', '80.5')
      const insured = await find(driver, 'input[name="insured"]')
      if (await insured.isSelected()) await insured.click()
      await (await button(driver, '核对启动条件')).click()
      await find(driver, '.strategy-preview')
      await driver.wait(async () => (await button(driver, '无保险启动')).isEnabled(), waitMs, 'the start stayed disabled')
    })
    const startsBefore = service.count(startRequests)

    const stalledAt = Date.now()
    service.pause()
    const pending = await keepFailure(driver, 'stall-start', async () => {
      await (await button(driver, '无保险启动')).click()
      // Nothing answers: the outcome is unknown, so the number is kept and new starts are barred.
      await waitForPageText(driver, pendingBanner)
      await waitForNoDialog(driver)
      const number = await storedPending(driver, user)
      assert.match(number ?? '', /^[0-9a-f-]{36}$/)
      return number
    })

    await keepFailure(driver, 'stall-locked', async () => {
      // The next synchronisation cannot confirm the environment: the shell says so and every
      // change that needs a confirmed service is gone.
      await waitForPageText(driver, '安全状态未确认', stallMs)
      assert.equal(await textOf(driver, '.safety-badge'), 'CHECK')
      assert.equal(await textOf(driver, '.session-indicator'), '仅管理旧仓')
      assert.match(await pageText(driver), /模拟服务不可用。/)
      assert.equal((await buttons(driver, '配置策略')).length, 0)
      assert.equal((await buttons(driver, '查询原请求')).length > 0, true)
      assert.ok(Date.now() - stalledAt < stallMs, 'the page took the whole stall to notice it')
      await painted(driver)
      await saveScreenshot(driver, 'service-stall-locked')
    })

    await new Promise((resolve) => setTimeout(resolve, stallMs - (Date.now() - stalledAt)))
    service.resume()

    await keepFailure(driver, 'stall-recovered', async () => {
      // No button is pressed from here on: the shell's own synchronisation and the start's
      // recovery query do the rest.
      await waitForPageText(driver, '模拟服务正常', 40_000)
      assert.equal(await textOf(driver, '.safety-badge'), 'ON')
      await waitForNoPageText(driver, pendingBanner)
      await waitForPageText(driver, '服务端未收到该启动请求，未开仓。请重新配置并确认。')
      assert.equal(await storedPending(driver, user), null)
      await waitForPageText(driver, `#${strategyId} · 多组`)
      await driver.wait(async () => (await buttons(driver, '配置策略', 'pair-card')).length === 2, waitMs)
    })

    // The service's side: the start sent into the stall never reached it and was not sent
    // again; it was settled by its number. The running strategy went on trading through the
    // stall, every group it made is in the records, and the desk shows the newest.
    assert.equal(service.count(startRequests), startsBefore)
    assert.ok(service.requests.includes(`GET /api/v2/trading/requests/${pending}`), 'the start was never settled by its number')
    assert.equal((await serviceCall(driver, `/trading/requests/${pending}`)).status, 'FAILED')
    const desk = await serviceCall(driver, '/trading/workspace')
    assert.deepEqual(
      desk.strategies.map((strategy) => [strategy.id, strategy.status]),
      [[strategyId, 'RUNNING']],
    )
    const [strategy] = desk.strategies
    assert.ok(strategy.round >= 2, `no group closed and opened during the stall (round ${strategy.round})`)
    const records = await serviceCall(driver, '/trading/records', 'GET')
    assert.equal(records.total, strategy.round)
    await keepFailure(driver, 'stall-newest-group', () => waitForPageText(driver, `#${strategy.groups.at(-1).id} · `))
  })

  it('signs the user out when the service comes back with a fresh world', async () => {
    service = await startLoggedService()
    await serviceControl('market', { outcome: 'HOLD' })
    client = await launchClient({ home: freshHome() })
    const { driver } = client
    await keepFailure(driver, 'restart-setup', () => deskWithRunningStrategy(driver, `stall_b_${run}`))
    assert.ok((await invokeFromPage(driver, 'session_read')).value?.id, 'no session was stored')

    await service.stop()
    service = await startLoggedService()

    await keepFailure(driver, 'restart-signed-out', async () => {
      // The next synchronisation meets a service that knows no such session: the window returns
      // to the sign-in view, which says why and opens on signing in (the user has an account),
      // which works (it shows a fresh challenge), and the stored session that the service
      // refused is gone.
      await driver.wait(async () => (await driver.findElements(By.css('.shell'))).length === 0, 40_000, 'the desk stayed')
      await find(driver, 'input[name="username"]')
      await driver.wait(async () => /=\s*\?$/.test(await textOf(driver, '.challenge-question')), waitMs, 'no challenge was shown')
      const text = await pageText(driver)
      assert.match(text, /登录会话已结束，请重新登录。/)
      assert.match(text, /欢迎回来/)
      assert.equal((await driver.findElements(By.css('input[name="confirmation"]'))).length, 0, 'the view offered registration')
      const stored = await invokeFromPage(driver, 'session_read')
      assert.ok(stored.ok, stored.message)
      assert.equal(stored.value?.id, undefined)
      await painted(driver)
      await saveScreenshot(driver, 'service-stall-restarted')
    })
    assert.ok(service.count(/^GET \/api\/v2\/users\/overview$/) >= 1)
  })
})
