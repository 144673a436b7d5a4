// Putting a desk together through the window's own gateway, with the session the window holds:
// service calls from the page's api_request command, pairs and started strategies, and a new
// user's desk with a running strategy, so that a test reaches the state it is about quickly and
// then looks at it in the window.
import assert from 'node:assert/strict'

import { invokeFromPage, waitForApp } from './harness.mjs'
import { Key, buttons, keys, pageText, refreshUntil, registerAndEnter, waitForNoDialog } from './workspace_steps.mjs'

// A service request through the page's own gateway; a POST gets a fresh request number.
export async function serviceCall(driver, path, method = 'GET', body = undefined) {
  const args = { path, method }
  if (body !== undefined) args.body = { requestId: crypto.randomUUID(), ...body }
  const answer = await invokeFromPage(driver, 'api_request', args)
  assert.ok(answer.ok, `${method} ${path} failed: ${answer.message}`)
  return answer.value
}

export function strategyBody(pairId, change = {}) {
  return { mode: 'MULTI', direction: 'BUY', lots: '0.10', stopLoss: '50', takeProfit: '80.5', totalGroups: 50, pairId, insured: false, ...change }
}

// Registers a pair of the aliases SIM_<prefix>_A<suffix> and SIM_<prefix>_B<suffix>; returns its id.
export async function addPair(driver, suffix, prefix = 'STALL') {
  const pair = await serviceCall(driver, '/trading/pairs', 'POST', {
    accountA: `SIM_${prefix}_A${suffix}`,
    accountB: `SIM_${prefix}_B${suffix}`,
    symbol: 'XAUUSD',
  })
  return pair.id
}

// Previews and starts a strategy on a connected pair; returns the start's answer.
export async function startStrategy(driver, pairId, change = {}) {
  const body = strategyBody(pairId, change)
  const preview = await serviceCall(driver, '/trading/preview', 'POST', body)
  assert.equal(preview.allowed, true, preview.reason)
  return serviceCall(driver, '/trading/start', 'POST', { ...body, previewId: preview.previewId })
}

// Signs a new user in, leaves the wizard, and puts one running strategy and, when asked, a
// second connected pair without one on the desk.
export async function deskWithRunningStrategy(driver, name, { secondPair = false, prefix = 'STALL', strategy = {} } = {}) {
  await waitForApp(driver)
  await registerAndEnter(driver, name)
  await keys(driver, Key.ESCAPE)
  await waitForNoDialog(driver)
  const first = await addPair(driver, '1', prefix)
  const second = secondPair ? await addPair(driver, '2', prefix) : null
  await refreshUntil(
    driver,
    async () => (await buttons(driver, '配置策略', 'pair-card')).length === (secondPair ? 2 : 1),
    'the pairs never turned connected',
  )
  const started = await startStrategy(driver, first, strategy)
  await refreshUntil(driver, async () => (await pageText(driver)).includes(`#${started.id} · `), 'the strategy never showed')
  return { strategyId: started.id, firstPair: first, secondPair: second }
}
