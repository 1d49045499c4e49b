// All of kocore's public headers.
#ifndef KO_KO_H
#define KO_KO_H

#include "ko/kodefs.h"
#include "ko/accel.h"
#include "ko/bos.h"
#include "ko/buttoken.h"
#include "ko/convert.h"
#include "ko/crypt.h"
#include "ko/hexify.h"
#include "ko/hxwchar.h"
#include "ko/koarray.h"
#include "ko/kocritse.h"
#include "ko/kodbcs.h"
#include "ko/kodictio.h"
#include "ko/koerror.h"
#include "ko/kolexer.h"
#include "ko/kolist.h"
#include "ko/koobject.h"
#include "ko/koparams.h"
#include "ko/koscanne.h"
#include "ko/kosemaph.h"
#include "ko/kosorted.h"
#include "ko/kostr.h"
#include "ko/kostring.h"
#include "ko/kotime.h"
#include "ko/kovaluep.h"
#include "ko/mds.h"
#include "ko/ram.h"
#include "ko/testhooks.h"
#include "ko/wingetst.h"

#endif
