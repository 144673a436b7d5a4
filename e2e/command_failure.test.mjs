// A failing native command in the real window: with the client's data directory impossible to
// create, the device identity cannot be read. The shell rejects the command with an Error holding
// the command's sentence, the page's command client hands the bare sentence on, and the sign-in
// view therefore tells the user the attempt is unfinished instead of showing a service answer.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync } from 'node:fs'
import path from 'node:path'

import { freshHome, invokeFromPage, launchClient, startSimservice, waitForApp } from './lib/harness.mjs'
import { find, keepingFailure, solve, textOf, type, until, waitForPageText, waitMs } from './lib/workspace_steps.mjs'

describe('a failing native command', () => {
  let service

  before(async () => {
    service = await startSimservice()
  })

  after(async () => {
    await service?.stop()
  })

  it('reaches the sign-in view as a bare text and is shown as an unfinished request', async () => {
    const home = freshHome()
    // A plain file where the client's data directory belongs (below XDG_DATA_HOME, named by the
    // application identifier): the sealed files can then be neither read nor written.
    mkdirSync(path.join(home, 'data'))
    writeFileSync(path.join(home, 'data', 'com.kelo.client'), '')
    const client = await launchClient({ home })
    const { driver } = client
    try {
      await waitForApp(driver)
      await keepingFailure(driver, 'command-failure', async () => {
        const raw = await invokeFromPage(driver, 'device_id')
        assert.equal(raw.ok, false)
        assert.equal(raw.isError, true)
        assert.equal(raw.message, '无法初始化本机安全存储')

        await driver.wait(async () => /=\s*\?$/.test(await textOf(driver, '.challenge-question')), waitMs, 'no challenge')
        const submit = await find(driver, 'button[type="submit"]')
        await driver.wait(until.elementIsEnabled(submit), waitMs)
        await type(driver, 'input[name="username"]', 'cmd_failure')
        await type(driver, 'input[name="password"]', 'command-pass-9')
        await type(driver, 'input[name="confirmation"]', 'command-pass-9')
        await type(driver, 'input[name="answer"]', solve(await textOf(driver, '.challenge-question')))
        await submit.click()
        await waitForPageText(driver, '请求未完成。请检查连接，勿重复提交未知结果。')
        assert.equal(await textOf(driver, '.auth-notice.error'), '请求未完成。请检查连接，勿重复提交未知结果。')
        // The attempt spent its challenge; a new one is asked for.
        await driver.wait(async () => (await find(driver, 'input[name="answer"]').then((f) => f.getAttribute('value'))) === '', waitMs)
      })
    } finally {
      await client.quit()
    }
  })
})
