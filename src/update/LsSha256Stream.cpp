#include "update/LsUpdateInternal.h"

#include <openssl/evp.h>

#include "crypto/LsCodec.h"

namespace Ls::UpdateDetail {

TSha256Stream::TSha256Stream() {
    FContext = EVP_MD_CTX_new();
    FOk = FContext && EVP_DigestInit_ex(FContext, EVP_sha256(), nullptr) == 1;
}

TSha256Stream::~TSha256Stream() { EVP_MD_CTX_free(FContext); }

void TSha256Stream::Add(const void* data, std::size_t count) {
    if (FOk && count > 0) FOk = EVP_DigestUpdate(FContext, data, count) == 1;
}

std::string TSha256Stream::FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!FOk || EVP_DigestFinal_ex(FContext, digest, &length) != 1) {
        FOk = false;
        return {};
    }
    FOk = false; // a finished context takes no more data
    return Hex(digest, length);
}

} // namespace Ls::UpdateDetail
