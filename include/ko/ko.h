// All of kocore's public headers.
#ifndef KO_KO_H
#define KO_KO_H

#include "ko/kodefs.h"
#include "ko/koarray.h"
#include "ko/kocritse.h"
#include "ko/kodictio.h"
#include "ko/kodbcs.h"
#include "ko/kolist.h"
#include "ko/koobject.h"
#include "ko/kosorted.h"
#include "ko/kostr.h"
#include "ko/mds.h"
#include "ko/ram.h"
#include "ko/testhooks.h"
#include "ko/wingetst.h"

#endif
