#pragma once
// Everything of the local-files subsystem in one include.

#include "files/LsFilesConst.h"
#include "files/LsLocalFs.h"
#include "files/LsPaths.h"
#include "files/LsTrash.h"
#include "files/LsWatch.h"
