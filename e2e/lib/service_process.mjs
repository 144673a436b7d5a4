// The simulation service as a process the test can stop and let go on (SIGSTOP, SIGCONT) or
// replace with a fresh one, logging every request it is asked, so that a test can tell from the
// service's side what reached it and how often.
import { spawn } from 'node:child_process'
import { existsSync } from 'node:fs'
import path from 'node:path'

import { buildDir, simservicePort } from './harness.mjs'

const startLimitMs = 20_000

// Starts kelo-simservice with its test controls on the client's fixed port and resolves once it
// listens. `requests` holds every "METHOD /path" line it has logged since it started.
export function startLoggedService() {
  const program = path.join(buildDir, 'simservice', 'kelo-simservice')
  if (!existsSync(program)) {
    return Promise.reject(new Error(`${program} is missing: build the dev preset first`))
  }
  const child = spawn(program, ['--port', String(simservicePort), '--test-controls', '--log-requests'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const requests = []
  let partial = ''
  let listening
  const started = new Promise((resolve, reject) => {
    listening = { resolve, reject }
  })
  child.stdout.on('data', (chunk) => {
    partial += chunk.toString('utf8')
    const lines = partial.split('\n')
    partial = lines.pop()
    for (const line of lines) {
      if (line.startsWith('listening on ')) listening.resolve()
      else requests.push(line)
    }
  })
  child.once('exit', (code, signal) => listening.reject(new Error(`kelo-simservice ended early (${code ?? signal})`)))
  const timer = setTimeout(() => listening.reject(new Error('kelo-simservice did not listen in time')), startLimitMs)
  const ended = new Promise((resolve) => child.once('exit', resolve))
  const service = {
    requests,
    // How many logged requests match `pattern` (for example /^POST \/api\/v2\/trading\/start$/).
    count: (pattern) => requests.filter((line) => pattern.test(line)).length,
    pause: () => child.kill('SIGSTOP'),
    resume: () => child.kill('SIGCONT'),
    // Ends the process (also a paused one) and resolves once it has gone, its port free again.
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGCONT')
        child.kill('SIGTERM')
        const force = setTimeout(() => child.kill('SIGKILL'), 5_000)
        await ended
        clearTimeout(force)
      }
    },
  }
  return started.then(
    () => {
      clearTimeout(timer)
      return service
    },
    async (error) => {
      clearTimeout(timer)
      await service.stop()
      throw error
    },
  )
}
