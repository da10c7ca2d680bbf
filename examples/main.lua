-- Catch the star!
--
-- A small game for the screen window. Press "Game Start" with this folder
-- as the current one (it holds main.lua and star.bmp).
--
--   left click    catch the star
--   right click   pause, and go on again
--   middle click  how to play
--
-- The game is a set of global functions that the screen window calls:
-- main once at the start, TimerMain on every tick of the timer, WindowUpdate
-- when the window must be drawn anew, and the Mouse... functions for the
-- mouse. Every one of them is defined below, even those with nothing to do.

-- Colours are texts of the form 0xRRGGBB.
SKY    = '0x0B1633'   -- also the corners of star.bmp
CITY   = '0x060B1C'
WINDOW = '0xF5C542'
LINE   = '0x2C3E70'
WHITE  = '0xFFFFFF'
DIM    = '0x8A9BC8'
GOLD   = '0xFFD23F'
ORANGE = '0xF28C1F'
MISS   = '0x5C6C99'

WIDTH, HEIGHT = 800, 600
TOP = 48              -- the score bar above the field
GROUND = HEIGHT - 40  -- where the town begins
STAR = 32             -- star.bmp is 32 x 32 pixels
PER_LEVEL = 5         -- stars to catch for the next level

-- Game state ---------------------------------------------------------------

function newGame()
  score, level, tries = 0, 1, 0
  tick = 0
  paused = false
  effects = {}        -- rays, "+1" texts and miss marks that fade away
  banner = nil        -- "Level 2!" for a moment
  placeStar()
  showScore()
end

-- Puts the star somewhere in the field, heading off in a random direction.
function placeStar()
  local speed = 2 + level
  local angle = math.random() * 2 * math.pi
  star = {
    x = math.random(0, WIDTH - STAR),
    y = math.random(TOP, GROUND - STAR),
    dx = speed * math.cos(angle),
    dy = speed * math.sin(angle),
  }
end

function showScore()
  SetCaption('Catch the star - score ' .. score .. ' - level ' .. level)
end

-- The night sky and the town never change, so they are made once.
function makeScenery()
  sky = {}
  for i = 1, 140 do
    sky[i] = { x = math.random(0, WIDTH - 1), y = math.random(TOP, GROUND),
               phase = math.random(0, 99), big = math.random() < 0.12 }
  end
  town = {}
  local x = 0
  while x < WIDTH do
    local w, h = math.random(34, 70), math.random(16, HEIGHT - GROUND)
    local top = HEIGHT - h
    local lit = {}
    for wy = top + 5, HEIGHT - 8, 9 do
      for wx = x + 6, x + w - 10, 10 do
        if math.random() < 0.3 then lit[#lit + 1] = { wx, wy } end
      end
    end
    town[#town + 1] = { x = x, w = w, top = top, lit = lit }
    x = x + w + math.random(0, 6)
  end
end

-- Moving -------------------------------------------------------------------

function moveStar()
  star.x = star.x + star.dx
  star.y = star.y + star.dy
  -- Bounce off the edges of the field.
  if star.x < 0 then star.x, star.dx = 0, -star.dx end
  if star.x > WIDTH - STAR then star.x, star.dx = WIDTH - STAR, -star.dx end
  if star.y < TOP then star.y, star.dy = TOP, -star.dy end
  if star.y > GROUND - STAR then star.y, star.dy = GROUND - STAR, -star.dy end
  -- Now and then the star changes its mind.
  if math.random() < 0.02 then
    local speed = math.sqrt(star.dx ^ 2 + star.dy ^ 2)
    local angle = math.atan2(star.dy, star.dx) + (math.random() - 0.5) * 1.5
    star.dx, star.dy = speed * math.cos(angle), speed * math.sin(angle)
  end
end

function age(list)
  for i = #list, 1, -1 do
    list[i].age = list[i].age + 1
    if list[i].age > list[i].life then table.remove(list, i) end
  end
end

function hits(x, y)
  local margin = 6   -- a little help for small hands
  return x >= star.x - margin and x < star.x + STAR + margin
     and y >= star.y - margin and y < star.y + STAR + margin
end

-- Drawing ------------------------------------------------------------------

function draw()
  SetPixelColor(SKY)
  ClearScreen()        -- this also makes SKY the colour behind every text
  drawSky()
  drawTown()
  ImageOut(star.x, star.y, 'star.bmp')
  drawEffects()
  drawAim()
  drawScoreBar()
  if banner then drawBanner() end
  if paused then drawPaused() end
end

function drawSky()
  for _, s in ipairs(sky) do
    local twinkle = (tick + s.phase) % 60 < 5
    SetPixelColor(twinkle and WHITE or DIM)
    if s.big then
      FillBoxOut(s.x, s.y, s.x + 2, s.y + 2)
    else
      PixelOut(s.x, s.y)
    end
  end
end

function drawTown()
  for _, house in ipairs(town) do
    SetPixelColor(CITY)
    FillBoxOut(house.x, house.top, house.x + house.w, HEIGHT)
    SetPixelColor(WINDOW)
    for _, w in ipairs(house.lit) do
      FillBoxOut(w[1], w[2], w[1] + 4, w[2] + 4)
    end
  end
end

function drawEffects()
  for _, e in ipairs(effects) do
    if e.kind == 'burst' then
      -- Eight rays that fly outwards from where the star was caught.
      local near, far = 8 + e.age * 3, 14 + e.age * 4
      SetPixelColor(e.age < 6 and GOLD or ORANGE)
      for ray = 0, 7 do
        local a = ray * math.pi / 4
        local c, s = math.cos(a), math.sin(a)
        LineOut(e.x + near * c, e.y + near * s, e.x + far * c, e.y + far * s)
      end
    elseif e.kind == 'miss' then
      local r = 3 + e.age * 2
      SetPixelColor(MISS)
      BoxOut(e.x - r, e.y - r, e.x + r, e.y + r)
    else
      SetFontSize(14)
      SetFontStyle('fsBold')
      SetFontColor(GOLD)
      TextOut(e.x, math.max(TOP + 2, e.y - e.age * 2), '+1')
      ClearFontStyle()
    end
  end
end

-- A crosshair where the mouse is; gold while the left button is down.
function drawAim()
  if not aim then return end
  local x, y = aim.x, aim.y
  SetPixelColor(pressed and GOLD or WHITE)
  LineOut(x - 16, y, x - 5, y)
  LineOut(x + 6, y, x + 17, y)
  LineOut(x, y - 16, x, y - 5)
  LineOut(x, y + 6, x, y + 17)
  BoxOut(x - 9, y - 9, x + 9, y + 9)
  PixelOut(x, y)
end

function drawScoreBar()
  SetPixelColor(LINE)
  LineOut(0, TOP - 1, WIDTH, TOP - 1)
  SetFontColor(GOLD)
  SetFontSize(16)
  SetFontStyle('fsBold')
  TextOut(16, 11, 'Catch the star!')
  ClearFontStyle()
  SetFontSize(12)
  SetFontColor(WHITE)
  TextOut(250, 15, 'Score  ' .. score)
  TextOut(370, 15, 'Level  ' .. level)
  SetFontSize(9)
  SetFontColor(DIM)
  TextOut(500, 18, 'left: catch    right: pause    middle: help')
end

-- The texts of banner and pause are placed by eye around the middle.
function drawBanner()
  SetFontSize(24)
  SetFontStyle('fsBold')
  SetFontColor(GOLD)
  SetPixelColor(ORANGE)
  TextBoxOut(344, 190, banner.text)
  ClearFontStyle()
end

function drawPaused()
  SetFontSize(24)
  SetFontStyle('fsBold')
  SetFontColor(WHITE)
  SetPixelColor(DIM)
  TextBoxOut(348, 270, 'Paused')
  ClearFontStyle()
  SetFontSize(10)
  SetFontStyle('fsItalic')
  SetFontColor(DIM)
  TextOut(346, 318, 'right click to go on')
  ClearFontStyle()
end

-- The functions that the screen window calls ------------------------------

function main()
  math.randomseed(os.time())
  makeScenery()
  newGame()
  SetTimerInterval(30)  -- about 33 frames a second
  TimerStart()
end

function TimerMain()
  tick = tick + 1
  moveStar()
  age(effects)
  if banner then
    banner.age = banner.age + 1
    if banner.age > banner.life then banner = nil end
  end
  draw()
end

function WindowUpdate()
  draw()
end

function MouseMove(x, y)
  aim = { x = x, y = y }
  draw()
end

function MouseLeftDown(x, y)
  pressed = true
  if paused then return end
  tries = tries + 1
  if hits(x, y) then
    score = score + 1
    -- The text first, so that the rays are drawn over its background.
    effects[#effects + 1] = { kind = 'text', x = x - 10, y = y - 44, age = 0, life = 20 }
    effects[#effects + 1] = { kind = 'burst', x = x, y = y, age = 0, life = 10 }
    if score % PER_LEVEL == 0 then
      level = level + 1
      banner = { text = 'Level ' .. level .. '!', age = 0, life = 45 }
    end
    placeStar()
    showScore()
  else
    effects[#effects + 1] = { kind = 'miss', x = x, y = y, age = 0, life = 6 }
  end
  draw()
end

function MouseLeftUp(x, y)
  pressed = false
  draw()
end

function MouseRightDown(x, y)
  paused = not paused
  if paused then TimerStop() else TimerStart() end
  draw()
end

function MouseRightUp(x, y)
  -- Nothing to do: the press has paused the game already.
end

function MouseMiddleDown(x, y)
  -- The game waits while the message is open.
  TimerStop()
  ShowMessage('Catch the star!\n\n'
    .. 'Click the star with the left button to catch it.\n'
    .. 'Every ' .. PER_LEVEL .. ' stars a new level begins, and the star flies faster.\n'
    .. 'Right click pauses the game; right click again to go on.\n\n'
    .. 'You have caught ' .. score .. ' of ' .. tries .. ' tries.')
  if not paused then TimerStart() end
end

function MouseMiddleUp(x, y)
  -- Nothing to do: the help opens on the press.
end
