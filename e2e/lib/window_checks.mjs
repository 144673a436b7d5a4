// Measurements of what the window shows, made in the page: elements that scroll sideways, field
// placeholders wider than their field, a page taller or wider than the window, where the keyboard
// focus is, and how a table's cells are set.

// The elements under `css` (the element itself included) whose content is wider than their box,
// each as "tag.class scrollWidth/clientWidth".
export function sidewaysScrollers(driver, css) {
  return driver.executeScript(
    `const roots = [...document.querySelectorAll(arguments[0])]
     return roots.flatMap((root) => [root, ...root.querySelectorAll('*')])
       .filter((e) => e.clientWidth > 0 && e.scrollWidth > e.clientWidth)
       .map((e) => e.tagName.toLowerCase() + '.' + String(e.className).trim().replace(/\\s+/g, '.') + ' ' + e.scrollWidth + '/' + e.clientWidth)`,
    css,
  )
}

// The fields under `css` whose placeholder, drawn in the field's own font, is wider than the room
// inside the field: each as "name: text width/room".
export function cutPlaceholders(driver, css) {
  return driver.executeScript(
    `const context = document.createElement('canvas').getContext('2d')
     return [...document.querySelectorAll(arguments[0] + ' input[placeholder]')].flatMap((input) => {
       const style = getComputedStyle(input)
       context.font = [style.fontStyle, style.fontWeight, style.fontSize, style.fontFamily].join(' ')
       const width = context.measureText(input.placeholder).width
       const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)
       return width > room ? [input.name + ': ' + Math.ceil(width) + '/' + room] : []
     })`,
    css,
  )
}

// The page's size against the window's: a page scrollbar shows when it is larger.
export function pageExtent(driver) {
  return driver.executeScript(
    `const root = document.documentElement
     return { scrollHeight: root.scrollHeight, clientHeight: root.clientHeight, scrollWidth: root.scrollWidth, clientWidth: root.clientWidth }`,
  )
}

// Whether the keyboard focus is inside the first element matching `css`; false when it fell to
// the page's body.
export function focusInside(driver, css) {
  return driver.executeScript(
    `const box = document.querySelector(arguments[0])
     const active = document.activeElement
     return !!box && !!active && active !== document.body && box.contains(active)`,
    css,
  )
}

// How each cell of the table's first row is set: its column label, computed font size,
// alignment, numeric variant, and whether its text is wider than the cell.
export function firstRowCells(driver) {
  return driver.executeScript(
    `const row = document.querySelector('.content table tbody tr')
     if (!row) return []
     return [...row.querySelectorAll('td[data-label]')].map((cell) => {
       const style = getComputedStyle(cell)
       return {
         label: cell.dataset.label,
         text: cell.innerText.trim(),
         fontSize: style.fontSize,
         align: style.textAlign,
         numeric: style.fontVariantNumeric,
         cut: cell.scrollWidth > cell.clientWidth,
       }
     })`,
  )
}
