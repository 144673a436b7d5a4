// The end-to-end harness: starts the simulation service and the real client window driven
// through WebKitWebDriver, gives every WebDriver request a time limit (a client that dies or
// refuses automation would otherwise leave the new-session request hanging), and keeps
// screenshots under build/e2e-artifacts/.
import { spawn, spawnSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, existsSync, readFileSync, writeFileSync } from 'node:fs'
import http from 'node:http'
import https from 'node:https'
import net from 'node:net'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { createRequire } from 'node:module'
import assert from 'node:assert/strict'

const require = createRequire(import.meta.url)
const { Capabilities, WebDriver } = require('selenium-webdriver')
const { Executor, HttpClient } = require('selenium-webdriver/http')

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..')
export const buildDir = path.resolve(repoRoot, process.env.KELO_BUILD_DIR ?? 'build/dev')
export const artifactsDir = path.join(repoRoot, 'build', 'e2e-artifacts')

// The name the client gives itself to WebDriver sessions; the capabilities must ask for it.
export const browserName = 'kelo-client'
// The build's application identifier: it names the client's folders and its keyring schema.
export const applicationId = 'com.kelo.client'
export const simservicePort = 18443

const requestLimitMs = 30_000
const startLimitMs = 20_000

function withTimeout(promise, ms, what) {
  let timer
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not finish within ${ms} ms`)), ms)
  })
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer))
}

// A WebDriver transport whose every request fails after a time limit instead of hanging.
class TimedHttpClient extends HttpClient {
  constructor(serverUrl, agent, limitMs) {
    super(serverUrl, agent)
    this.limitMs = limitMs
  }

  send(request) {
    return withTimeout(super.send(request), this.limitMs, `WebDriver ${request.method} ${request.path}`)
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.unref()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

// Resolves once `child` has written a line matching `pattern` to its standard output.
function waitForLine(child, pattern, ms, what) {
  return withTimeout(
    new Promise((resolve, reject) => {
      let seen = ''
      const onData = (chunk) => {
        seen += chunk.toString('utf8')
        const match = seen.match(pattern)
        if (match) {
          child.stdout.off('data', onData)
          resolve(match)
        }
      }
      child.stdout.on('data', onData)
      child.once('exit', (code, signal) => reject(new Error(`${what} ended early (${code ?? signal})`)))
      child.once('error', reject)
    }),
    ms,
    what,
  )
}

function stopProcess(child, ms = 5_000) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve()
  }
  return new Promise((resolve) => {
    const force = setTimeout(() => child.kill('SIGKILL'), ms)
    child.once('exit', () => {
      clearTimeout(force)
      resolve()
    })
    child.kill('SIGTERM')
  })
}

async function waitForDriverReady(port, ms) {
  const deadline = Date.now() + ms
  for (;;) {
    const ready = await new Promise((resolve) => {
      const request = http.get({ host: '127.0.0.1', port, path: '/status', timeout: 1_000 }, (response) => {
        response.resume()
        resolve(response.statusCode === 200)
      })
      request.on('timeout', () => request.destroy())
      request.on('error', () => resolve(false))
    })
    if (ready) {
      return
    }
    if (Date.now() > deadline) {
      throw new Error(`WebKitWebDriver did not answer on port ${port} within ${ms} ms`)
    }
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

// The session bus of the test keyring that scripts/with-keyring.sh starts, if this run has one.
export const testKeyringBus = process.env.KELO_TEST_SECRET_SERVICE_BUS || undefined

// What secret-tool shows of the client's sealing key in the test keyring (`search`), or does to
// it (`clear`). The key's bytes themselves are left out, so no test output ever holds them.
export function sealingKeyInKeyring(action) {
  const result = spawnSync(
    'secret-tool',
    [...action.split(' '), 'xdg:schema', applicationId, 'purpose', 'sealing-master-key'],
    // Under the C locale secret-tool writes the Chinese label as question marks.
    { env: { ...process.env, LC_ALL: 'C.UTF-8', DBUS_SESSION_BUS_ADDRESS: testKeyringBus }, encoding: 'utf8', timeout: 10_000 },
  )
  if (result.error) {
    throw result.error
  }
  return (result.stdout + result.stderr)
    .split('\n')
    .filter((line) => /^(\[\/|label = |schema = |attribute\.|created = |modified = )/.test(line))
    .join('\n')
}

// A new empty folder to stand for a user's home: the client's data and state go below it.
export function freshHome() {
  return mkdtempSync(path.join(os.tmpdir(), 'kelo-e2e-'))
}

// Starts the simulation service on its fixed port and waits until it says it is listening.
// With `logRequests`, the returned `requests` collects each request's "METHOD /path" line as
// it arrives.
export async function startSimservice({ testControls = false, logRequests = false } = {}) {
  const program = path.join(buildDir, 'simservice', 'kelo-simservice')
  if (!existsSync(program)) {
    throw new Error(`${program} is missing: build the dev preset first`)
  }
  const args = ['--port', String(simservicePort)]
  if (testControls) {
    args.push('--test-controls')
  }
  if (logRequests) {
    args.push('--log-requests')
  }
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'inherit'] })
  const [, baseUrl] = await waitForLine(child, /listening on (https:\/\/\S+)/, startLimitMs, 'kelo-simservice').catch(
    async (error) => {
      await stopProcess(child)
      throw error
    },
  )
  const requests = []
  if (logRequests) {
    let partial = ''
    child.stdout.on('data', (chunk) => {
      const lines = (partial + chunk.toString('utf8')).split('\n')
      partial = lines.pop()
      requests.push(...lines.filter((line) => /^[A-Z]+ \//.test(line)))
    })
  }
  child.stdout.resume()
  return { baseUrl, requests, stop: () => stopProcess(child) }
}

// Sends one test control (`POST /__control/<name>`) to a service started with test controls,
// trusting the development CA the client trusts, and resolves with its JSON answer; a refused
// control rejects with the service's message.
export function serviceControl(name, body = {}) {
  const payload = Buffer.from(JSON.stringify(body))
  const ca = readFileSync(path.join(repoRoot, 'build', 'dev-certs', 'ca.pem'))
  return withTimeout(
    new Promise((resolve, reject) => {
      const request = https.request(
        {
          host: '127.0.0.1',
          port: simservicePort,
          path: `/__control/${name}`,
          method: 'POST',
          ca,
          headers: { 'Content-Type': 'application/json', 'Content-Length': payload.length },
        },
        (response) => {
          const chunks = []
          response.on('data', (chunk) => chunks.push(chunk))
          response.on('end', () => {
            const text = Buffer.concat(chunks).toString('utf8')
            let answer
            try {
              answer = JSON.parse(text)
            } catch {
              reject(new Error(`control ${name}: not JSON (${response.statusCode}): ${text.slice(0, 200)}`))
              return
            }
            if (response.statusCode === 200) resolve(answer)
            else reject(new Error(`control ${name} refused (${response.statusCode}): ${answer.message}`))
          })
        },
      )
      request.on('error', reject)
      request.end(payload)
    }),
    requestLimitMs,
    `control ${name}`,
  )
}

// WebKitWebDriver can fail a whole search with a stale-element error when a node it has just
// matched is replaced while it makes the node's handle (the page re-rendering a list or a
// dialog). Nothing was found or touched then, so the search is simply made again.
function repeatStaleSearches(driver) {
  const search = driver.findElements.bind(driver)
  driver.findElements = async (...args) => {
    for (let attempt = 1; ; attempt++) {
      try {
        return await search(...args)
      } catch (error) {
        if (error?.name !== 'StaleElementReferenceError' || attempt >= 10) {
          throw error
        }
        await new Promise((resolve) => setTimeout(resolve, 50))
      }
    }
  }
}

// Starts WebKitWebDriver on a free port and a session on the real client. With `home`, the
// client keeps its data and state below that folder; without it, the caller's own folders
// are used. `extraArgs` are passed to the client after --automation; `extraEnv` is added to
// the environment the driver and so the client run in.
export async function launchClient({ home, extraArgs = [], extraEnv = {} } = {}) {
  const program = path.join(buildDir, 'kelo-client')
  if (!existsSync(program)) {
    throw new Error(`${program} is missing: build the dev preset first`)
  }
  if (!process.env.DISPLAY) {
    throw new Error('DISPLAY is not set: run the end-to-end tests under Xvfb')
  }
  const env = { ...process.env }
  if (home !== undefined) {
    env.HOME = home
    env.XDG_DATA_HOME = path.join(home, 'data')
    env.XDG_STATE_HOME = path.join(home, 'state')
    env.XDG_CACHE_HOME = path.join(home, 'cache')
    env.XDG_CONFIG_HOME = path.join(home, 'config')
    // The client seals with the test keyring when the run has one, and never with the
    // desktop keyring of whoever runs the tests: without a test keyring it gets no session bus
    // and keeps its sealing key in the home's key file.
    env.DBUS_SESSION_BUS_ADDRESS = testKeyringBus ?? `unix:path=${path.join(home, 'no-session-bus')}`
  }
  Object.assign(env, extraEnv)
  try {
    return await startSession(program, env, extraArgs)
  } catch (error) {
    // Now and then, on a loaded machine, GTK could not open the display at all (the cause is not
    // known; xdpyinfo's answer below says whether the display answered another program then).
    // That says nothing of the client, so it is started once more; any other failure stands.
    if (!(error instanceof DisplayRefused)) throw error
    const answers = spawnSync('xdpyinfo', [], { env, stdio: 'ignore', timeout: 10_000 }).status === 0
    process.stderr.write(`# the client could not open the display (${answers ? 'which answers' : 'which does not answer'} xdpyinfo); starting it once more\n`)
    return startSession(program, env, extraArgs)
  }
}

// The client's own sentence when GTK cannot open the display.
const displayRefused = '无法连接图形显示。'

class DisplayRefused extends Error {}

async function startSession(program, env, extraArgs) {
  const port = await freePort()
  // The client is the driver's child and writes to the driver's standard error, which is passed
  // on as it comes and watched for the display being refused.
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  })
  let refused = false
  let tail = ''
  driverProcess.stderr.setEncoding('utf8')
  driverProcess.stderr.on('data', (chunk) => {
    process.stderr.write(chunk)
    tail = (tail + chunk).slice(-512)
    if (tail.includes(displayRefused)) refused = true
  })
  const agent = new http.Agent({ keepAlive: true })
  let driver
  try {
    await waitForDriverReady(port, startLimitMs)
    const capabilities = new Capabilities({
      browserName,
      'webkitgtk:browserOptions': { binary: program, args: ['--automation', ...extraArgs] },
    })
    const executor = new Executor(new TimedHttpClient(`http://127.0.0.1:${port}`, agent, requestLimitMs))
    driver = await withTimeout(WebDriver.createSession(executor, capabilities), startLimitMs, 'WebDriver new session')
    await driver.manage().setTimeouts({ script: requestLimitMs, pageLoad: requestLimitMs, implicit: 0 })
    repeatStaleSearches(driver)
  } catch (error) {
    agent.destroy()
    await stopProcess(driverProcess)
    if (refused) throw new DisplayRefused(`the client could not open the display: ${error.message}`)
    throw error
  }
  let ended = false
  const quit = async () => {
    if (ended) {
      return
    }
    ended = true
    try {
      await driver.quit()
    } catch {
      // The session may already be gone with the client; the driver is stopped below anyway.
    } finally {
      agent.destroy()
      await stopProcess(driverProcess)
    }
  }
  return { driver, quit, driverPid: driverProcess.pid }
}

// Writes the driver's screenshot of the window's page to build/e2e-artifacts/<name>.png and
// returns the file's path.
export async function saveScreenshot(driver, name) {
  mkdirSync(artifactsDir, { recursive: true })
  const file = path.join(artifactsDir, `${name.replace(/[^A-Za-z0-9._-]/g, '_')}.png`)
  writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'))
  return file
}

// Calls a native command from the page through its command seam and resolves with
// { ok: true, value } or { ok: false, message }. The seam answers with the result's JSON text.
export function invokeFromPage(driver, name, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.keloNative.invoke(arguments[0], arguments[1]).then(
       (text) => done({ ok: true, value: JSON.parse(text) }),
       (error) => done({ ok: false, message: String(error && error.message), isError: error instanceof Error }))`,
    name,
    args,
  )
}

// Waits until the page's #app holds mounted content.
export async function waitForApp(driver, ms = 20_000) {
  await driver.wait(
    () => driver.executeScript(`const app = document.querySelector('#app'); return !!app && app.childElementCount > 0`),
    ms,
    'the page did not mount #app',
  )
}

// Answers the service's arithmetic question, written as "a op b = ?".
export function solve(question) {
  const match = /^(-?\d+)\s*([+\-×])\s*(-?\d+)\s*=\s*\?$/.exec(String(question).trim())
  assert.ok(match, `unexpected challenge question: ${question}`)
  const [a, op, b] = [Number(match[1]), match[2], Number(match[3])]
  return String(op === '+' ? a + b : op === '-' ? a - b : a * b)
}

// A step runner for one suite: `keepingFailure(driver, name, step)` runs `step` and, when it
// fails, keeps what the window showed as <suite>-failed-<name>.png, the quickest way to see why.
export function failureKeeper(suite) {
  return async (driver, name, step) => {
    try {
      return await step()
    } catch (error) {
      await saveScreenshot(driver, `${suite}-failed-${name}`).catch(() => undefined)
      throw error
    }
  }
}
