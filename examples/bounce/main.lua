-- Bounce
--
-- Keep the balls in the air with the paddle. Each ball that the paddle
-- sends up again scores a point; a ball that falls past it is gone.
--
--   mouse move    move the paddle
--   left click    throw in another ball (five at most), or play again
--   right click   pause, and go on again
--   middle click  how to play
--
-- Everything moves on the timer: every tick, TimerMain moves the balls and
-- draws the whole picture again.

WIDTH, HEIGHT = 800, 600
TICK = 20                   -- milliseconds between ticks: 50 a second
GRAVITY = 0.18              -- added to a ball's fall speed every tick
RADIUS = 10
PADDLE_W, PADDLE_H = 120, 12
PADDLE_Y = HEIGHT - 50      -- the top of the paddle
MAX_BALLS = 5

-- Colours are texts of the form 0xRRGGBB.
SKY    = "0x10202E"
PADDLE = "0xECEFF1"
TEXT   = "0xB0BEC5"
BALL_COLOURS = {"0xFF7043", "0xFFCA28", "0x66BB6A", "0x29B6F6", "0xAB47BC"}

best = 0
paddleX = WIDTH / 2         -- the centre of the paddle

-- Game state ---------------------------------------------------------------

function newGame()
  balls = {}
  score = 0
  over = false
  paused = false
  addBall(WIDTH / 2, 120)
end

function addBall(x, y)
  local vx = math.random(2, 5)
  if math.random(2) == 1 then vx = -vx end
  table.insert(balls, {
    x = x, y = y, vx = vx, vy = -4,
    colour = BALL_COLOURS[#balls % #BALL_COLOURS + 1],
  })
end

-- One tick of one ball. Returns false once the ball has fallen out.
function moveBall(ball)
  ball.vy = ball.vy + GRAVITY
  ball.x = ball.x + ball.vx
  ball.y = ball.y + ball.vy

  -- Walls and ceiling.
  if ball.x < RADIUS then ball.x, ball.vx = RADIUS, -ball.vx end
  if ball.x > WIDTH - RADIUS then ball.x, ball.vx = WIDTH - RADIUS, -ball.vx end
  if ball.y < RADIUS then ball.y, ball.vy = RADIUS, -ball.vy end

  -- The paddle: a falling ball that reaches its top within its width.
  local left = paddleX - PADDLE_W / 2
  if ball.vy > 0 and ball.y + RADIUS >= PADDLE_Y and ball.y + RADIUS - ball.vy < PADDLE_Y
     and ball.x >= left - RADIUS and ball.x <= left + PADDLE_W + RADIUS then
    ball.y = PADDLE_Y - RADIUS
    ball.vy = -math.min(14, math.abs(ball.vy) + 0.5)
    -- Hitting it off centre sends the ball sideways.
    ball.vx = math.max(-10, math.min(10, ball.vx + (ball.x - paddleX) / 15))
    score = score + 1
  end
  return ball.y - RADIUS < HEIGHT
end

-- Drawing --------------------------------------------------------------------

-- A filled circle, one FillBoxOut per row of pixels.
function drawBall(ball)
  SetPixelColor(ball.colour)
  local cx, cy = math.floor(ball.x), math.floor(ball.y)
  for dy = -RADIUS, RADIUS - 1 do
    local half = math.floor(math.sqrt(RADIUS * RADIUS - (dy + 0.5) ^ 2) + 0.5)
    FillBoxOut(cx - half, cy + dy, cx + half, cy + dy + 1)
  end
end

function drawAll()
  SetPixelColor(SKY)
  ClearScreen()               -- the brush behind text becomes SKY as well
  for _, ball in ipairs(balls) do drawBall(ball) end

  SetPixelColor(PADDLE)
  local left = math.floor(paddleX - PADDLE_W / 2)
  FillBoxOut(left, PADDLE_Y, left + PADDLE_W, PADDLE_Y + PADDLE_H)

  SetFontSize(11)
  SetFontColor(TEXT)
  TextOut(16, 12, "Score " .. score .. "    Best " .. best .. "    Balls " .. #balls)
  if paused then TextOut(16, 36, "Paused: right click to go on") end
  if over then
    SetFontSize(20)
    SetFontColor(PADDLE)
    TextBoxOut(230, 250, "Game over: " .. score .. " points")
    SetFontSize(11)
    TextOut(285, 310, "Left click to play again")
  end
end

-- Events -------------------------------------------------------------------------

function main()
  math.randomseed(os.time())
  SetCaption("Bounce")
  ClearFontStyle()
  SetTimerInterval(TICK)
  TimerStart()
  newGame()
  drawAll()
end

function TimerMain()
  if paused or over then return end
  local still = {}
  for _, ball in ipairs(balls) do
    if moveBall(ball) then table.insert(still, ball) end
  end
  balls = still
  if #balls == 0 then
    over = true
    if score > best then best = score end
  end
  drawAll()
end

-- Drawn again in full, since the screen window forgets its picture when it
-- has to be drawn anew; here the next tick would do it too, except while
-- the game is paused or over.
function WindowUpdate()
  drawAll()
end

function MouseMove(x, y)
  paddleX = math.max(PADDLE_W / 2, math.min(WIDTH - PADDLE_W / 2, x))
end

function MouseLeftDown(x, y)
  if over then
    newGame()
  elseif #balls < MAX_BALLS and not paused then
    addBall(math.max(RADIUS, math.min(WIDTH - RADIUS, x)), math.min(y, PADDLE_Y - 4 * RADIUS))
  end
  drawAll()
end

function MouseRightDown(x, y)
  paused = not paused
  if paused then TimerStop() else TimerStart() end
  SetCaption(paused and "Bounce - paused" or "Bounce")
  drawAll()
end

function MouseMiddleDown(x, y)
  -- The timer goes on ticking while a message waits, and the paddle cannot
  -- move meanwhile: stop the balls until it is closed.
  TimerStop()
  ShowMessage("Bounce\n\n"
    .. "Move the mouse to move the paddle and keep the balls up.\n"
    .. "Left click throws in another ball; right click pauses.")
  if not paused then TimerStart() end
end

-- Nothing to do for these, but every callback is defined: a missing one
-- would give a red line in the output at every event.
function MouseLeftUp(x, y) end
function MouseMiddleUp(x, y) end
function MouseRightUp(x, y) end
