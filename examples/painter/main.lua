-- Painter
--
-- Paint with the mouse.
--
--   left button held      paint
--   left click on a swatch  choose that colour
--   right click           next brush size
--   middle click          clear the canvas
--
-- The screen window forgets its picture when it has to be drawn anew (for
-- example when it is shown again after being closed), so the painter
-- remembers every dab of paint and draws them all again in WindowUpdate.

WIDTH, HEIGHT = 800, 600
BAR = 44                  -- the palette along the top
SWATCH, GAP = 32, 8       -- swatch size and the space between swatches

-- Colours are texts of the form 0xRRGGBB.
PAPER   = "0xFFFFFF"
RULE    = "0xB0BEC5"
OUTLINE = "0x263238"
PALETTE = {
  "0x000000", "0x757575", "0xE53935", "0xFB8C00", "0xFDD835",
  "0x43A047", "0x00ACC1", "0x1E88E5", "0x8E24AA", "0x6D4C41",
}
SIZES = {2, 4, 8, 16}     -- brush sizes in pixels

dabs = {}                 -- every dab painted so far: {x, y, size, colour}
colour = PALETTE[1]
sizeIndex = 2
painting = false          -- the left button is down on the canvas
lastX, lastY = 0, 0

-- Drawing --------------------------------------------------------------------

-- One square of paint centred on its point, kept below the palette.
function drawDab(dab)
  local half = math.floor(dab.size / 2)
  local left, top = dab.x - half, dab.y - half
  local right, bottom = left + dab.size, top + dab.size
  if bottom <= BAR then return end
  SetPixelColor(dab.colour)
  -- Columns left .. right-1 and rows top .. bottom-1 are filled.
  FillBoxOut(left, math.max(BAR, top), right, bottom)
end

function swatchLeft(i)
  return GAP + (i - 1) * (SWATCH + GAP)
end

function drawPalette()
  -- White, like the brush that fills the cells behind text (ClearScreen
  -- set it), with a rule below.
  SetPixelColor(PAPER)
  FillBoxOut(0, 0, WIDTH, BAR - 1)
  SetPixelColor(RULE)
  LineOut(0, BAR - 1, WIDTH, BAR - 1)
  for i, c in ipairs(PALETTE) do
    local left = swatchLeft(i)
    SetPixelColor(c)
    FillBoxOut(left, 6, left + SWATCH, 6 + SWATCH)
    if c == colour then
      -- A frame round the chosen colour; BoxOut covers both corners.
      SetPixelColor(OUTLINE)
      BoxOut(left - 3, 3, left + SWATCH + 2, 6 + SWATCH + 2)
    end
  end
  -- The brush size, drawn as a dab of the chosen colour.
  local size = SIZES[sizeIndex]
  SetFontColor(OUTLINE)
  TextOut(440, 15, "Brush " .. size .. " px")
  SetPixelColor(colour)
  FillBoxOut(560 - size / 2, 22 - size / 2, 560 + size / 2, 22 + size / 2)
  TextOut(600, 15, "right click: size   middle: clear")
end

-- The whole picture: paper, every dab in order, then the palette on top.
function drawAll()
  SetPixelColor(PAPER)
  ClearScreen()           -- the brush behind text becomes white as well
  for _, dab in ipairs(dabs) do drawDab(dab) end
  drawPalette()
end

-- Paint from the last point to (x, y), a dab every few pixels, so that
-- fast moves still give a line.
function paintTo(x, y)
  local size = SIZES[sizeIndex]
  local step = math.max(1, size / 2)
  local dx, dy = x - lastX, y - lastY
  local steps = math.max(1, math.ceil(math.max(math.abs(dx), math.abs(dy)) / step))
  for i = 1, steps do
    local dab = {
      x = math.floor(lastX + dx * i / steps),
      y = math.floor(lastY + dy * i / steps),
      size = size,
      colour = colour,
    }
    table.insert(dabs, dab)
    drawDab(dab)
  end
  lastX, lastY = x, y
end

-- Which swatch is at (x, y), or nil.
function swatchAt(x, y)
  if y < 6 or y >= 6 + SWATCH then return nil end
  for i = 1, #PALETTE do
    local left = swatchLeft(i)
    if x >= left and x < left + SWATCH then return i end
  end
  return nil
end

-- Events -------------------------------------------------------------------------

function main()
  SetCaption("Painter")
  SetFontSize(9)
  ClearFontStyle()
  -- The timer runs on from an earlier game; this one does not need it.
  TimerStop()
  drawAll()
end

function WindowUpdate()
  drawAll()
end

function MouseLeftDown(x, y)
  if y < BAR then
    local i = swatchAt(x, y)
    if i then
      colour = PALETTE[i]
      drawPalette()
    end
    return
  end
  painting = true
  lastX, lastY = x, y
  paintTo(x, y)
end

-- While the left button is held, moves come even from outside the window,
-- with negative or large coordinates; drawing there is simply clipped.
function MouseMove(x, y)
  if painting then paintTo(x, y) end
end

function MouseLeftUp(x, y)
  painting = false
end

function MouseRightDown(x, y)
  sizeIndex = sizeIndex % #SIZES + 1
  drawPalette()
end

function MouseMiddleDown(x, y)
  dabs = {}
  drawAll()
end

-- Nothing to do for these, but every callback is defined: a missing one
-- would give a red line in the output at every event.
function MouseMiddleUp(x, y) end
function MouseRightUp(x, y) end
function TimerMain() end
