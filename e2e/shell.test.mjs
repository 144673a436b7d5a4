// The desktop shell around the page: the page loaded again when its web process ends (the
// bridge and the pending start kept, a process that keeps ending stopped with a message), one
// client per user session (a second launch hands over and ends), and the page's language,
// Chinese whatever the process's locale.
import { after, before, describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { readFileSync, readlinkSync, readdirSync } from 'node:fs'
import path from 'node:path'

import {
  applicationId,
  buildDir,
  freshHome,
  invokeFromPage,
  launchClient,
  repoRoot,
  saveScreenshot,
  serviceControl,
  startSimservice,
  waitForApp,
} from './lib/harness.mjs'
import { alive, bridgeName, clientName, descendants, pollFor, webProcessName } from './lib/processes.mjs'
import { pressKeys, readText, shownWindows, windowClass, windowScreenshot } from './lib/x11.mjs'
import {
  find,
  keepingFailure,
  loseNextStartAnswer,
  press,
  previewStrategy,
  registerAndEnter,
  registerPairInWizard,
  storedPending,
  textIfShown,
  userId,
  waitForConnectedPair,
  waitForNoDialog,
  waitForNoPageText,
  waitForPageText,
  waitMs,
} from './lib/workspace_steps.mjs'
import { navigate, openTab } from './lib/account_steps.mjs'

const run = Date.now().toString(36)
const settledStart = '启动请求：已完成 策略已启动，首组已开仓。'

// The one client process that the driver started, and its bridge and web process.
function clientOf(client) {
  const [process] = descendants(client.driverPid, clientName)
  assert.ok(process, 'the client process was not found below its driver')
  return process.pid
}
const bridgesOf = (pid) => descendants(pid, bridgeName).map((p) => p.pid)
const webProcessesOf = (pid) => descendants(pid, webProcessName).map((p) => p.pid)

// A session bus of its own for a test: the one client per user session is decided on it. It
// starts no services (the test keyring's configuration).
async function privateSessionBus() {
  const daemon = spawn(
    'dbus-daemon',
    [`--config-file=${path.join(repoRoot, 'scripts', 'keyring', 'session.conf')}`, '--nofork', '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'ignore'] },
  )
  const address = await new Promise((resolve, reject) => {
    let seen = ''
    daemon.stdout.on('data', (chunk) => {
      seen += chunk.toString('utf8')
      const line = seen.split('\n')[0]
      if (seen.includes('\n')) resolve(line.trim())
    })
    daemon.once('exit', () => reject(new Error('dbus-daemon ended early')))
  })
  return { address, stop: () => daemon.kill('SIGTERM') }
}

// The environment of a client in `home`, as the harness gives it, on the bus `bus`.
function homeEnvironment(home, bus) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_STATE_HOME: path.join(home, 'state'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    DBUS_SESSION_BUS_ADDRESS: bus,
  }
}

// Starts the client as a user does, without automation; resolves with its process and a
// promise of its end ({ code, signal, ms } since the start).
function launchPlainClient(env) {
  const started = Date.now()
  const child = spawn(path.join(buildDir, 'kelo-client'), [], { env, stdio: 'ignore' })
  const ended = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal, ms: Date.now() - started }))
  })
  return { child, ended }
}

// The bridges whose working directory lies in `home`: a bridge started by any client of that
// home, whichever process started it.
function bridgesIn(home) {
  const found = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      if (readFileSync(`/proc/${entry}/comm`, 'utf8').trim() === 'Kelo-Bridge' &&
          readlinkSync(`/proc/${entry}/cwd`).startsWith(home + path.sep)) {
        found.push(Number(entry))
      }
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return found
}

describe('the page process ending', () => {
  let service

  before(async () => {
    service = await startSimservice({ testControls: true, logRequests: true })
    // The started strategy's group stays open, so the desk shows it running throughout.
    await serviceControl('market', { outcome: 'HOLD' })
  })

  after(async () => {
    await service?.stop()
  })

  // The requests the service saw since `mark` (an index into its log) that match `pattern`.
  const seenSince = (mark, pattern) => service.requests.slice(mark).filter((line) => pattern.test(line))

  it('loads the page again with the bridge kept and the pending start settled, and stops after three endings in a minute', async () => {
    const home = freshHome()
    let client = await launchClient({ home })
    let clientPid
    let kept
    let uid
    try {
      const { driver } = client
      await waitForApp(driver)
      await registerAndEnter(driver, `sh_a_${run}`)
      uid = await userId(driver)
      await registerPairInWizard(driver, { a: 'SIM_SHELL_A', b: 'SIM_SHELL_B', symbol: 'EURUSD' })
      await waitForConnectedPair(driver)
      clientPid = clientOf(client)
      const [bridge] = bridgesOf(clientPid)
      assert.ok(bridge, 'the wizard\'s check started no bridge')

      await keepingFailure(driver, 'shell-pending-start', async () => {
        // The service carries the start out and its answer is lost; until the web process has
        // ended, every recovery query fails, so the number is still pending then.
        await loseNextStartAnswer({ delayMs: 3_000 })
        await previewStrategy(driver, { insured: false })
        await press(driver, '无保险启动')
        kept = await pollFor(() => storedPending(driver, uid), waitMs, 'no pending start number was stored')
        await serviceControl('fault', { path: `/trading/requests/${kept}`, method: 'GET', status: 503, body: { message: '查询暂不可用' } })
        await waitForNoDialog(driver)
        await waitForPageText(driver, '启动结果待核对，禁止重复提交。')
      })

      // WebDriver ends its session with the web process, so from here on the client is watched
      // through the service's log, its processes and its window.
      const [ended] = webProcessesOf(clientPid)
      assert.ok(ended, 'no web process below the client')
      const mark = service.requests.length
      process.kill(ended, 'SIGKILL')
      const killedAt = Date.now()
      await serviceControl('clear-faults')
      const settle = new RegExp(`^GET /api/v2/trading/requests/${kept}$`)
      await pollFor(() => seenSince(mark, /^GET \/api\/v2\/auth\/me$/).length > 0, 10_000, 'the reloaded page did not read the session')
      await pollFor(() => seenSince(mark, settle).length > 0, 10_000, 'the reloaded page did not ask for the pending start')
      await pollFor(() => seenSince(mark, /^GET \/api\/v2\/trading\/workspace$/).length > 0, 10_000, 'the reloaded page did not load the desk')
      const tookMs = Date.now() - killedAt
      assert.ok(tookMs < 10_000, `the page took ${tookMs} ms to come back`)
      // A settled start is asked about no more: the page's 5 s recovery query has stopped.
      const asked = seenSince(mark, settle).length
      await new Promise((resolve) => setTimeout(resolve, 6_000))
      assert.equal(seenSince(mark, settle).length, asked, 'the start was still being asked about: it was not settled')
      assert.deepEqual(bridgesOf(clientPid), [bridge], 'the bridge is not the one started before')
      const [window] = shownWindows(applicationId)
      windowScreenshot(window, 'shell-page-reloaded')

      // Two more endings within the minute: the second loads the page once more, the third stops.
      let previous = ended
      for (const last of [false, true]) {
        const [web] = await pollFor(() => {
          const pids = webProcessesOf(clientPid).filter((pid) => pid !== previous)
          return pids.length > 0 && pids
        }, waitMs, 'no new web process')
        const endedAt = service.requests.length
        process.kill(web, 'SIGKILL')
        await pollFor(() => !webProcessesOf(clientPid).includes(web), waitMs, 'the killed web process stayed')
        if (!last) {
          await pollFor(() => seenSince(endedAt, /^GET \/api\/v2\/auth\/me$/).length > 0, waitMs, 'the page did not come back')
        }
        previous = web
      }
      // Nothing starts a web process again by itself; the window says why, with a way on.
      const stoppedAt = service.requests.length
      await new Promise((resolve) => setTimeout(resolve, 2_000))
      assert.deepEqual(webProcessesOf(clientPid), [], 'a web process was started again after the third ending')
      assert.deepEqual(seenSince(stoppedAt, /auth\/me/), [])
      const shot = windowScreenshot(window, 'shell-page-ended')
      assert.match(readText(shot), /已停止自动重新加载/)
      pressKeys(window, 'Return')
      await pollFor(() => seenSince(stoppedAt, /^GET \/api\/v2\/auth\/me$/).length > 0, waitMs, 'the button did not load the page again')
      assert.deepEqual(bridgesOf(clientPid), [bridge])
    } finally {
      await client.quit()
      if (clientPid !== undefined) {
        try {
          process.kill(clientPid, 'SIGTERM')
        } catch {
          // Already gone.
        }
        await pollFor(() => !alive(clientPid), waitMs, 'the client did not end')
      }
    }

    // What the reloaded page stored: the start is no longer pending, and the strategy runs. The
    // recovery query is refused meanwhile, so only the stored number could bring the banner back.
    await serviceControl('fault', { path: `/trading/requests/${kept}`, method: 'GET', status: 503, body: { message: '查询暂不可用' } })
    client = await launchClient({ home })
    try {
      const { driver } = client
      await waitForApp(driver)
      await find(driver, '.shell')
      assert.equal(await storedPending(driver, uid), null, 'the settled start number is still stored')
      await pollFor(async () => /运行中/.test(await textIfShown(driver, '.strategy-card')), waitMs, 'the strategy is not shown running')
      await waitForNoPageText(driver, '启动结果待核对，禁止重复提交。')
    } finally {
      await client.quit()
      await serviceControl('clear-faults')
    }
  })
})

describe('one client per user session', () => {
  let service
  let bus
  let first
  const home = freshHome()

  before(async () => {
    service = await startSimservice()
    bus = await privateSessionBus()
    // A client driven by WebDriver is an instance of its own unless it is told to take part.
    first = await launchClient({
      home,
      extraArgs: ['--single-instance'],
      extraEnv: { DBUS_SESSION_BUS_ADDRESS: bus.address, LANG: 'C', LC_ALL: 'C', LANGUAGE: '' },
    })
    await waitForApp(first.driver)
    await registerAndEnter(first.driver, `sh_b_${run}`)
  })

  after(async () => {
    await first?.quit()
    bus?.stop()
    await service?.stop()
  })

  it('hands a second launch over to the running window, which keeps its state, its bridge and its class', async () => {
    const { driver } = first
    const health = await invokeFromPage(driver, 'bridge_health')
    assert.equal(health.ok, true, health.message)
    const clientPid = clientOf(first)
    const bridges = bridgesIn(home)
    assert.equal(bridges.length, 1)
    await driver.executeScript(`window.keloShellProbe = arguments[0]`, run)
    const [window, ...others] = shownWindows(applicationId)
    assert.ok(window, 'the client\'s window was not found by its class')
    assert.deepEqual(others, [])

    const second = launchPlainClient(homeEnvironment(home, bus.address))
    const outcome = await Promise.race([
      second.ended,
      new Promise((resolve) => setTimeout(() => resolve(null), 5_000)),
    ])
    if (outcome === null) second.child.kill('SIGKILL')
    assert.ok(outcome, 'the second launch was still running after 5 s')
    assert.equal(outcome.code, 0)
    assert.ok(outcome.ms < 2_000, `the second launch took ${outcome.ms} ms to end`)

    assert.deepEqual(shownWindows(applicationId), [window], 'another window was shown')
    assert.deepEqual(bridgesIn(home), bridges, 'the bridges changed')
    assert.deepEqual(descendants(first.driverPid, clientName).map((p) => p.pid), [clientPid])
    assert.equal(await driver.executeScript(`return window.keloShellProbe`), run, 'the first window\'s page was loaded again')

    // The window's class is the application identifier, which the desktop entry names too.
    const entry = readFileSync(path.join(buildDir, 'generated', `${applicationId}.desktop`), 'utf8')
    const wmClass = /^StartupWMClass=(.*)$/m.exec(entry)?.[1]
    assert.equal(wmClass, applicationId)
    assert.equal(windowClass(window)[0], wmClass)
  })

  it('runs a window of its own where no session bus answers', async () => {
    const alone = launchPlainClient(homeEnvironment(freshHome(), `unix:path=${path.join(home, 'no-session-bus')}`))
    try {
      await pollFor(() => shownWindows(applicationId).length === 2, waitMs, 'the client without a session bus showed no window')
      assert.equal(alone.child.exitCode, null)
    } finally {
      alone.child.kill('SIGTERM')
      await alone.ended
    }
  })

  it('shows the records calendar\'s month in Chinese under the C locale', async () => {
    const { driver } = first
    await waitForNoDialogOrClose(driver)
    await navigate(driver, '交易记录')
    await openTab(driver, '盈亏日历')
    const month = await find(driver, '.pnl-calendar input[type="month"]')
    const [year, number] = (await month.getAttribute('value')).split('-').map(Number)
    assert.ok(year > 2000 && number >= 1 && number <= 12)
    await pollFor(async () => (await driver.executeScript(`return document.fonts.status`)) === 'loaded', waitMs, 'the fonts did not load')
    // A WebDriver screenshot is the compositor's latest frame, which on a busy machine can still
    // be the section shown before; so the field is read again until the frame has caught up.
    const rect = await month.getRect()
    const expected = `${year}年${number}月`
    let read = ''
    await pollFor(async () => {
      read = readText(await saveScreenshot(driver, 'shell-records-calendar-lang-c'), rect)
      return read === expected
    }, waitMs, 'the month field').catch(() => undefined)
    assert.equal(read, expected)
    assert.equal(await driver.executeScript(`return navigator.language`), 'zh-CN')
  })
})

// The sign-in opens the connection wizard; it is closed so that the navigation can be reached.
async function waitForNoDialogOrClose(driver) {
  const closed = await driver.executeScript(`return document.querySelector('.modal-box') === null`)
  if (!closed) {
    await driver.executeScript(`document.querySelector('.modal-box button[aria-label="关闭"]')?.click()`)
    await waitForNoDialog(driver)
  }
}
