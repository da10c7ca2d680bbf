-- Target practice
--
-- Hit as many targets as you can in 30 seconds. A target that you leave
-- alone jumps somewhere else, and it jumps sooner the more you hit.
--
--   left click    shoot
--   right click   start a new round
--   middle click  how to play
--
-- Press "Game Start" with this folder as the current one: it holds
-- main.lua and target.bmp (make_target.py draws the bitmap).

-- Colours are texts of the form 0xRRGGBB.
FIELD  = "0x4C8C3C"   -- also the corners of target.bmp
BAR    = "0x23401C"
WHITE  = "0xFFFFFF"
GOLD   = "0xFFC107"
RED    = "0xD32F2F"
SHADOW = "0x3A6E2E"

WIDTH, HEIGHT = 800, 600
TOP = 40              -- the score bar above the field
SIZE = 48             -- target.bmp is 48 x 48 pixels
RADIUS = 23           -- a hit lands this close to the centre
TICK = 100            -- milliseconds between ticks
ROUND = 30 * 1000 / TICK  -- ticks in a round

best = 0

-- Game state ---------------------------------------------------------------

function newRound()
  hits, misses = 0, 0
  ticksLeft = ROUND
  over = false
  marks = {}          -- where the shots that missed landed
  placeTarget()
  drawAll()
end

-- A new place for the target; it stays fewer ticks as you hit more.
function placeTarget()
  target = {
    x = math.random(0, WIDTH - SIZE),
    y = math.random(TOP, HEIGHT - SIZE),
    stay = math.max(6, 20 - hits),
  }
end

function endRound()
  over = true
  if hits > best then best = hits end
  drawAll()
end

-- Drawing --------------------------------------------------------------------

-- Draws the whole picture. WindowUpdate calls it too, since the screen
-- window forgets its picture when it has to be drawn anew.
function drawAll()
  SetPixelColor(FIELD)
  ClearScreen()             -- the brush behind text becomes FIELD as well
  for _, mark in ipairs(marks) do drawMark(mark.x, mark.y) end
  if over then
    drawResult()
  else
    ImageOut(target.x, target.y, "target.bmp")
  end
  drawBar()
end

-- A small cross where a shot missed.
function drawMark(x, y)
  SetPixelColor(SHADOW)
  LineOut(x - 4, y - 4, x + 5, y + 5)   -- the end point is not drawn
  LineOut(x + 4, y - 4, x - 5, y + 5)
end

function drawBar()
  SetPixelColor(BAR)
  FillBoxOut(0, 0, WIDTH, TOP)          -- FillBoxOut keeps the brush as it is

  SetFontSize(12)
  SetFontStyle("fsBold")
  SetFontColor(WHITE)
  -- The text cell is filled with the brush (FIELD), so draw the bar's
  -- texts as boxes of their own.
  TextBoxOut(14, 12, "Hits " .. hits)
  TextBoxOut(120, 12, "Misses " .. misses)
  TextBoxOut(260, 12, "Best " .. best)
  ClearFontStyle()

  -- The time left, as a bar that shrinks.
  local full = 300
  local left = math.floor(full * ticksLeft / ROUND)
  SetPixelColor(WHITE)
  BoxOut(480, 12, 480 + full + 1, 28)   -- BoxOut covers both end points
  SetPixelColor(ticksLeft > ROUND / 5 and GOLD or RED)
  FillBoxOut(481, 13, 481 + left, 28)
end

function drawResult()
  SetFontSize(20)
  SetFontColor(WHITE)
  TextBoxOut(250, 240, "Time's up!  " .. hits .. " hits")
  SetFontSize(11)
  TextBoxOut(270, 300, "Right click for a new round")
end

-- Events -------------------------------------------------------------------------

function main()
  math.randomseed(os.time())
  SetCaption("Target practice")
  SetTimerInterval(TICK)
  TimerStart()
  newRound()
end

function WindowUpdate()
  drawAll()
end

function TimerMain()
  if over then return end
  ticksLeft = ticksLeft - 1
  target.stay = target.stay - 1
  if ticksLeft <= 0 then
    endRound()
    return
  end
  if target.stay <= 0 then placeTarget() end
  drawAll()
end

function MouseLeftDown(x, y)
  if over or y < TOP then return end
  local dx = x - (target.x + SIZE / 2)
  local dy = y - (target.y + SIZE / 2)
  if dx * dx + dy * dy <= RADIUS * RADIUS then
    hits = hits + 1
    placeTarget()
  else
    misses = misses + 1
    table.insert(marks, {x = x, y = y})
  end
  drawAll()
end

function MouseRightDown(x, y)
  newRound()
end

function MouseMiddleDown(x, y)
  -- The timer goes on ticking while a message waits, so stop the clock.
  TimerStop()
  ShowMessage("Target practice\n\n"
    .. "Left click on the target to hit it. You have 30 seconds.\n"
    .. "Right click starts a new round.")
  TimerStart()
end

-- The game has nothing to do for these, but the screen window calls them
-- all: a missing one would give a red line in the output at every event.
function MouseLeftUp(x, y) end
function MouseMiddleUp(x, y) end
function MouseRightUp(x, y) end
function MouseMove(x, y) end
