#include "screen/GameStart.h"

void RunGameStart() {}
