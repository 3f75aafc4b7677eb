// Undistortion, laser-plane intersection, sensor pose, profile filters and downsampling.
#include "QuarrinLaserALGO.h"
