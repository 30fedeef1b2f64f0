#pragma once
// The link suffixes the generic module takes as pictures: every type the program shows, and
// those of each choice of the settings' type list. The module links nothing of the program's,
// so it keeps this copy of the picture formats' "shown" suffixes (platform/image); a test holds
// the two the same.

namespace tess_site {

inline constexpr const char* kShownPictureSuffixes[] = {"jpg", "jpeg", "jpe", "png", "gif", "bmp", "tif",
                                                        "tiff", "jp2", "j2k", "ico", "tga", "pcx"};
inline constexpr const char* kJpegSuffixes[] = {"jpg", "jpeg", "jpe"};
inline constexpr const char* kGifSuffixes[] = {"gif"};
inline constexpr const char* kPngSuffixes[] = {"png"};

}  // namespace tess_site
