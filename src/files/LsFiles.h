#pragma once
// Everything of the local-files subsystem in one include.

#include "files/LsFileFacts.h"
#include "files/LsFilesConst.h"
#include "files/LsPaths.h"
#include "files/LsTrash.h"
#include "files/LsWatch.h"
