// What runs below a process, read from /proc: the client's own process, its web and network
// processes and its bridge, found by their program names under the process that started them.
import { readdirSync, readFileSync } from 'node:fs'

// Every process as { pid, ppid, name }; those that end while being read are left out.
function processTable() {
  const table = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      // The name stands in parentheses and may hold spaces or parentheses itself.
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
      table.push({ pid: Number(entry), ppid: Number(fields[1]), name })
    } catch {
      // Gone meanwhile.
    }
  }
  return table
}

// The processes below `root` (not `root` itself), whose names match `name` when given. The
// kernel keeps 15 characters of a name: WebKitWebProcess reads "WebKitWebProces".
export function descendants(root, name) {
  const table = processTable()
  const below = new Set([root])
  let grew = true
  while (grew) {
    grew = false
    for (const process of table) {
      if (!below.has(process.pid) && below.has(process.ppid)) {
        below.add(process.pid)
        grew = true
      }
    }
  }
  return table.filter((process) => process.pid !== root && below.has(process.pid) && (!name || name.test(process.name)))
}

export const webProcessName = /^WebKitWebProces/
export const clientName = /^kelo-client$/
export const bridgeName = /^Kelo-Bridge$/

// Polls `check` every 100 ms until it returns a truthy value, which it resolves with; fails
// after `ms` with `what`.
export async function pollFor(check, ms, what) {
  const deadline = Date.now() + ms
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`${what}: not within ${ms} ms`)
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
}

// Whether the process is there and has not ended (a zombie has).
export function alive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z'
  } catch {
    return false
  }
}
