import { describe, expect, it } from 'vitest'
import { parseWorkspace } from '../src/api/trading'
import { groupState, runningStrategies, strategyActions, unconfirmedDeskLine } from '../src/core/desk_state'
import { snapshot, strategyRecord } from './desk_fixture'

function desk(...strategies: Record<string, unknown>[]) {
  return parseWorkspace(snapshot({ strategies }))!
}

describe('strategyActions', () => {
  it.each([
    ['a running strategy with an open group', 'RUNNING', ['RUNNING', 'CLOSED'], { stop: true, closeAll: true }],
    ['a running strategy between groups', 'RUNNING', ['CLOSED'], { stop: true, closeAll: false }],
    ['a stopped strategy with a paired group', 'STOPPED', ['PAIRED'], { stop: false, closeAll: true }],
    ['a group of unknown status, which may still be open', 'STOPPED', [null], { stop: false, closeAll: true }],
    ['a finished strategy', 'CLOSED', ['CLOSED', 'BLOCKED'], { stop: false, closeAll: false }],
  ])('offers for %s', (_name, status, groups, actions) => {
    const [strategy] = desk(strategyRecord({ status, groups: groups.map((g, i) => ({ id: i + 1, status: g })) })).strategies
    expect(strategyActions(strategy)).toEqual(actions)
  })
})

describe('runningStrategies', () => {
  it('keeps the strategies that can still be stopped or closed and have an id to act on', () => {
    const workspace = desk(
      strategyRecord({ id: 1 }),
      strategyRecord({ id: 2, status: 'CLOSED', groups: [{ id: 5, status: 'CLOSED' }] }),
      strategyRecord({ id: null }),
      strategyRecord({ id: 3, status: 'STOPPED', groups: [{ id: 6, status: 'OPEN' }] }),
    )
    expect(runningStrategies(workspace).map((s) => s.id)).toEqual([1, 3])
    expect(runningStrategies(null)).toEqual([])
  })
})

describe('groupState', () => {
  const workspace = desk(strategyRecord({ groups: [{ id: 31, status: 'RUNNING', pnl: '4.20' }, { id: 32, status: 'CLOSED' }] }))

  it.each([
    ['a listed group', 31, 'RUNNING|4.20'],
    ['a group without a result', 32, 'CLOSED|'],
    ['a group the snapshot does not list', 99, null],
    ['no group', null, null],
  ])('reads %s', (_name, id, state) => {
    expect(groupState(workspace, id)).toBe(state)
  })

  it('reads nothing without a snapshot', () => {
    expect(groupState(null, 31)).toBeNull()
  })
})

describe('unconfirmedDeskLine', () => {
  it.each([
    ['a confirmation time', Date.UTC(2026, 0, 10, 16, 30), '交易台数据未能确认，最近一次确认于 2026年1月11日 00:30（北京时间）。'],
    ['none', null, '交易台数据未能确认，本次登录尚无已确认的数据。'],
    ['a time that is no number', Number.NaN, '交易台数据未能确认，本次登录尚无已确认的数据。'],
  ])('says since when with %s', (_name, at, line) => {
    expect(unconfirmedDeskLine(at)).toBe(line)
  })
})
