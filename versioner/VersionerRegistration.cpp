// Registers the eight versioners during static initialisation. The order of the definitions is
// the order in which the versioners are tried, and so decides which one claims a file that
// more than one would recognise. Nothing reads the flags; they exist to run the registrations.

#include "versioner/CMapVersioner.h"
#include "versioner/ColorProfileVersioner.h"
#include "versioner/FontDatabaseVersioner.h"
#include "versioner/ICUVersioner.h"
#include "versioner/JSXVersioner.h"
#include "versioner/OTFFontVersioner.h"
#include "versioner/PFBFontVersioner.h"
#include "versioner/UnicodeMapVersioner.h"

using zfv::VersionFactory;

bool RegisterCMapVersioner = VersionFactory::RegisterVersionMethod(&zfv::CMapVersioner::CreateVersioner);
bool RegisterColorProfileVersioner = VersionFactory::RegisterVersionMethod(&zfv::ColorProfileVersioner::CreateVersioner);
bool RegisterOTFFontVersioner = VersionFactory::RegisterVersionMethod(&zfv::OTFFontVersioner::CreateVersioner);
bool RegisterPFBFontVersioner = VersionFactory::RegisterVersionMethod(&zfv::PFBFontVersioner::CreateVersioner);
bool RegisterUnicodeMapVersioner = VersionFactory::RegisterVersionMethod(&zfv::UnicodeMapVersioner::CreateVersioner);
bool RegisterICUVersioner = VersionFactory::RegisterVersionMethod(&zfv::ICUVersioner::CreateVersioner);
bool RegisterFontDatabaseVersioner = VersionFactory::RegisterVersionMethod(&zfv::FontDatabaseVersioner::CreateVersioner);
bool RegisterJSXVersioner = VersionFactory::RegisterVersionMethod(&zfv::JSXVersioner::CreateVersioner);
