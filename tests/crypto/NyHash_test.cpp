/*
 * Checks the MD2, MD4, MD5, SHA-1, SHA-2 and BLAKE2b classes against fixed digests. The tables
 * name a class by its StaticClass function; the tests turn that into an object with Make, build
 * the input and compare lowercase hex. Messages are hashed in one ComputeHash call and also in
 * pieces through HashInPieces, since buffering errors show only when a block is assembled from
 * several calls. Later tests cover digest sizes, inheritance, abstract classes and the BLAKE2b
 * output length, which the hash object keeps from one message to the next.
 */
#include "crypto/NyHash.h"

#include <gtest/gtest.h>

#include <string>

#include "TestUtil.h"

namespace {

using ClassFn = const THashAlgorithmClass* (*)();

// One known answer: the input is message repeated repeat times, hashed by the class that cls
// returns. The digest is lowercase hex, and PublishedExamples also derives the expected digest
// size from its length, so 40 digits mean 20 bytes.
struct Vector {
  // Holding the function instead of its result means that the tables call nothing during static
  // initialisation; the class reference is fetched when a test runs.
  ClassFn cls;
  const char* message;
  // Decides which tests use the row: 1 sends it through the split test, any other value through
  // MillionBytesInOddPieces.
  int repeat;
  const char* digest;
};

// 62 bytes: with the 0x80 byte and an 8-byte length that makes 71, so MD4 and MD5 need a second
// 64-byte block.
constexpr const char* AZ = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 80 bytes: one full 64-byte block plus 16 bytes for MD4 and MD5, but exactly five 16-byte blocks
// for MD2, which then pads with a whole extra block.
constexpr const char* D80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
// 56 bytes, or 448 bits. Since 56 + 1 + 8 is 65, one byte too many for a 64-byte block, SHA-1,
// SHA-224 and SHA-256 must pad into a second one.
constexpr const char* M448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, or 896 bits, the same edge for the 128-byte blocks of SHA-384 and SHA-512: 112 + 1 +
// 16 is 129. Adjacent literals are joined into one string, so a comma or space between the parts
// would break the message.
constexpr const char* M896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
    "rs"
    "mnopqrstnopqrstu";

// The examples of RFC 1319, 1320, 1321, FIPS 180-4 and RFC 7693.
const Vector Published[] = {
    {&THash_MD2::StaticClass, "", 1, "8350e5a3e24c153df2275c9f80692773"},
    {&THash_MD2::StaticClass, "a", 1, "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {&THash_MD2::StaticClass, "abc", 1, "da853b0d3f88d99b30283a69e6ded6bb"},
    {&THash_MD2::StaticClass, "message digest", 1, "ab4f496bfb2a530b219ff33031fe06b0"},
    {&THash_MD2::StaticClass, "abcdefghijklmnopqrstuvwxyz", 1, "4e8ddff3650292ab5a4108c3aa47940b"},
    {&THash_MD2::StaticClass, AZ, 1, "da33def2a42df13975352846c30338cd"},
    {&THash_MD2::StaticClass, D80, 1, "d5976f79d83d3a0dc9806c3c66f3efd8"},
    {&THash_MD4::StaticClass, "", 1, "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {&THash_MD4::StaticClass, "a", 1, "bde52cb31de33e46245e05fbdbd6fb24"},
    {&THash_MD4::StaticClass, "abc", 1, "a448017aaf21d8525fc10ae87aa6729d"},
    {&THash_MD4::StaticClass, "message digest", 1, "d9130a8164549fe818874806e1c7014b"},
    {&THash_MD4::StaticClass, "abcdefghijklmnopqrstuvwxyz", 1, "d79e1c308aa5bbcdeea8ed63df412da9"},
    {&THash_MD4::StaticClass, AZ, 1, "043f8582f241db351ce627e153e7f0e4"},
    {&THash_MD4::StaticClass, D80, 1, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {&THash_MD5::StaticClass, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {&THash_MD5::StaticClass, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {&THash_MD5::StaticClass, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {&THash_MD5::StaticClass, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {&THash_MD5::StaticClass, "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {&THash_MD5::StaticClass, AZ, 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {&THash_MD5::StaticClass, D80, 1, "57edf4a22be3c955ac49da2e2107b67a"},
    {&THash_SHA1::StaticClass, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {&THash_SHA1::StaticClass, M448, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {&THash_SHA1::StaticClass, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {&THash_SHA2_224::StaticClass, "abc", 1,
     "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {&THash_SHA2_224::StaticClass, M448, 1,
     "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {&THash_SHA2_224::StaticClass, "a", 1000000,
     "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    {&THash_SHA2_256::StaticClass, "abc", 1,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {&THash_SHA2_256::StaticClass, M448, 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {&THash_SHA2_256::StaticClass, "a", 1000000,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {&THash_SHA2_384::StaticClass, "abc", 1,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c82"
     "5a7"},
    {&THash_SHA2_384::StaticClass, M896, 1,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746"
     "039"},
    {&THash_SHA2_384::StaticClass, "a", 1000000,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8"
     "985"},
    {&THash_SHA2_512::StaticClass, "abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3fee"
     "bbd454d4423643ce80e2a9ac94fa54ca49f"},
    {&THash_SHA2_512::StaticClass, M896, 1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b54"
     "33ac7d329eeb6dd26545e96e55b874be909"},
    {&THash_SHA2_512::StaticClass, "a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c"
     "31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    {&THash_Blake2b::StaticClass, "abc", 1,
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533c"
     "c9518d38aa8dbf1925ab92386edd4009923"},
};

// A known answer that stores only the length, as the test rebuilds the bytes with Pattern. Several
// lengths lie on either side of an edge: 119/120 is the 55/56 edge one 64-byte block later, since
// 64 + 55 is 119, and 127/128/129 surround the end of a 128-byte block.
struct PatternVector {
  ClassFn cls;
  size_t length;
  const char* digest;
};

// Digests of Pattern(length) computed with Python's hashlib, at the block and padding edges:
// 55/56 and 111/112 bytes decide whether the length spills into an extra block.
const PatternVector PatternDigests[] = {
    {&THash_MD5::StaticClass, 0, "d41d8cd98f00b204e9800998ecf8427e"},
    {&THash_MD5::StaticClass, 1, "89e74e640b8c46257a29de0616794d5d"},
    {&THash_MD5::StaticClass, 55, "c9e512626618c9980ef21a96597af94c"},
    {&THash_MD5::StaticClass, 56, "ecde7caa08e9f5657c863df107cac60a"},
    {&THash_MD5::StaticClass, 63, "2f0301069e1c40af7f6c8f843b1b13f2"},
    {&THash_MD5::StaticClass, 64, "b6bf87c24b1bc334e2541387a92b981b"},
    {&THash_MD5::StaticClass, 65, "f168246f08b6134d66bd2a10343fa9f1"},
    {&THash_MD5::StaticClass, 111, "e145219ba825c566b3905b008ac4c378"},
    {&THash_MD5::StaticClass, 112, "78e1458b5371b996a9d07fec4f8edd17"},
    {&THash_MD5::StaticClass, 119, "d5dc3d8264de3aa24dee105910ee27fe"},
    {&THash_MD5::StaticClass, 120, "bcc139b3848923904860d1eefd6e5923"},
    {&THash_MD5::StaticClass, 127, "27670172396247fa5f68637f13f8933d"},
    {&THash_MD5::StaticClass, 128, "3e85b70ffc8df5c735ecf2a8f14f1bee"},
    {&THash_MD5::StaticClass, 129, "e45ecac9930fe93de302f98ba673ba36"},
    {&THash_MD5::StaticClass, 255, "386e25b53c06ea1baeedfe1a98fad030"},
    {&THash_MD5::StaticClass, 256, "fa38300ddda3160b19b8daa005c7cdb8"},
    {&THash_MD5::StaticClass, 1000, "2b1e78d5765de9e10495a01412a1cf22"},
    {&THash_SHA1::StaticClass, 0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {&THash_SHA1::StaticClass, 1, "5d1be7e9dda1ee8896be5b7e34a85ee16452a7b4"},
    {&THash_SHA1::StaticClass, 55, "749bbefb28edc4638b28b2b9a9e03ab9a4032b90"},
    {&THash_SHA1::StaticClass, 56, "a5b6e9c29d201c774753ff8e7fb64931656f5e63"},
    {&THash_SHA1::StaticClass, 63, "d1a454409359fc372b4d22b3cea6488d6ba1be00"},
    {&THash_SHA1::StaticClass, 64, "39a0d8b645ad85f1f976731ed112ac9455e28b78"},
    {&THash_SHA1::StaticClass, 65, "d0c96e18890114a14716e9686528d2e3fdba8d9e"},
    {&THash_SHA1::StaticClass, 111, "b7b42d19ae6be209c36efe0c5dfe5bde4d306c43"},
    {&THash_SHA1::StaticClass, 112, "11e920cd4ed45c60c05a916e48a942f9e39c770b"},
    {&THash_SHA1::StaticClass, 119, "562ecf8a430f8e1056e3619bae33628e9a1d0a4e"},
    {&THash_SHA1::StaticClass, 120, "353f6d2bf0e91aa91b74a2e0b3f297510f7d825f"},
    {&THash_SHA1::StaticClass, 127, "bebc42d2d3d1e5fb8ad8895c2dcef2d68a6c279a"},
    {&THash_SHA1::StaticClass, 128, "0060f2a7e34b6e4d459f560197ef93243732a400"},
    {&THash_SHA1::StaticClass, 129, "3a16082d1bf09b604907ec6908b9893ca3e937c0"},
    {&THash_SHA1::StaticClass, 255, "f469c0183d0b5f087087d696bdda863ffcce6de6"},
    {&THash_SHA1::StaticClass, 256, "4408d62c2a3b36fd719686a008d3c873b7e89ff2"},
    {&THash_SHA1::StaticClass, 1000, "414475341017ec91703435a6f290324818f983e9"},
    {&THash_SHA2_224::StaticClass, 0, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {&THash_SHA2_224::StaticClass, 1, "00ecd5f138422b8ad74c9799fd826c531bad2fcabc7450bee2aa8c2a"},
    {&THash_SHA2_224::StaticClass, 55, "c0c292e161a463ae5b77f08438f45cc0b34c0fa8e2fe0c6a8ddce7f5"},
    {&THash_SHA2_224::StaticClass, 56, "ad0e4dae43e8b3bbcb2755e9bb1ef283a363a8155ff2531ef38c83d7"},
    {&THash_SHA2_224::StaticClass, 63, "c6ba0426bcdb6fc8de3db3147ae140e48c003ddae8898acc1af67e81"},
    {&THash_SHA2_224::StaticClass, 64, "0d8dc940d62a2c2926eb2602fec283d0e12a9cf9fac0db61a466a550"},
    {&THash_SHA2_224::StaticClass, 65, "136e6cc78e857fdd1fa55c9e2fd6dec806e80ee988cccf7d80631b1d"},
    {&THash_SHA2_224::StaticClass, 111, "bd77a578b768a5cd8740e942c78d7f689a205b1bc769e7d94a0d4514"},
    {&THash_SHA2_224::StaticClass, 112, "6a75a74219b35407c057465d08d57c222454878a34edd3dccd616578"},
    {&THash_SHA2_224::StaticClass, 119, "e41b7ee02edc3d63ddc6c1ac516c63dcce10848609324f0726139a94"},
    {&THash_SHA2_224::StaticClass, 120, "255bce819431c9f94932fc9f3e45bf92f1f0a33b5eaab71d443b1a83"},
    {&THash_SHA2_224::StaticClass, 127, "99962c7ff8b4bd587556cd580ed2ed51549ed3300c9c36ab980682df"},
    {&THash_SHA2_224::StaticClass, 128, "65d5a809d2ab2fde48a321060b4eb97d28fc6700df36dcf5c5db18b2"},
    {&THash_SHA2_224::StaticClass, 129, "1d0a8cb4de859567156da4db3b70e16534409db9ab790899cdc26252"},
    {&THash_SHA2_224::StaticClass, 255, "431ec1fef4fa701f722ba2f3de2e50c825ee95b080349b92fe726cc1"},
    {&THash_SHA2_224::StaticClass, 256, "f9b05f3c71fdee8e01409da2b5430034c94f092f9f5da8c0036134b7"},
    {&THash_SHA2_224::StaticClass, 1000,
     "2dc7f66b50af36588ccf95cf6374a6c0722d9ea1b03cb637b1f40488"},
    {&THash_SHA2_256::StaticClass, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {&THash_SHA2_256::StaticClass, 1,
     "ca358758f6d27e6cf45272937977a748fd88391db679ceda7dc7bf1f005ee879"},
    {&THash_SHA2_256::StaticClass, 55,
     "8aa994584139d128848eeebc4e815639ba5ab6e6e39574195a63ac4f14f7c43b"},
    {&THash_SHA2_256::StaticClass, 56,
     "ad574708f75c044c9b85de64cb568ee7711ff4f36448c6242f053ba8f6cc2b63"},
    {&THash_SHA2_256::StaticClass, 63,
     "280ed3e8ff1df845b2e7dfe6ac6cee817bef20e783cc65abc41b818b4d2fe076"},
    {&THash_SHA2_256::StaticClass, 64,
     "c6ab9724ade5b6a7a1edfffb12f3aa9181351355af8fd08c919952ad211339dd"},
    {&THash_SHA2_256::StaticClass, 65,
     "788367c73c7ddf4c53f65e68cc0d943e6227ab55b0e78ba63ace822b1c6301c0"},
    {&THash_SHA2_256::StaticClass, 111,
     "dd1413178fb627f9abbc041ffe39c44aa7aaa0e2e6d2ca5c4528ac7073a2da45"},
    {&THash_SHA2_256::StaticClass, 112,
     "a65c92dac124062d0ab951a42773cb04fc98d1d4bf8897b176f8cff3509d379e"},
    {&THash_SHA2_256::StaticClass, 119,
     "3d610547d68216dedf7435a4fb6260353911f6b3fd3f18805ddb8be285d726fe"},
    {&THash_SHA2_256::StaticClass, 120,
     "1f80156a804cb7862ad113e8200e9d74499723e7c7854d5f48776d3148e09656"},
    {&THash_SHA2_256::StaticClass, 127,
     "192409cd280e14b743642ad1343fbd3e82d9305de72c078117745a679210cc3d"},
    {&THash_SHA2_256::StaticClass, 128,
     "cc548ca2dec1f6fe4f58b2e27aa9c7521607df1130d140b55a4dad0665302356"},
    {&THash_SHA2_256::StaticClass, 129,
     "81e89a7b2911aaa7795f9e3d4910cb47d6cd2b00d83b8399481527261a1a7519"},
    {&THash_SHA2_256::StaticClass, 255,
     "c9241bc45a34a7e4028b10346f6edc6336c11c4e2484dff4e4cff74a003b6da1"},
    {&THash_SHA2_256::StaticClass, 256,
     "c8c6e02d597fa6c407a5fec30c981c7bbad08972240eea89841b8f37e2fbf32c"},
    {&THash_SHA2_256::StaticClass, 1000,
     "5097e7d587352f5097062ae679f37bda5802d9f875aba14c8cb4d1a188ada179"},
    {&THash_SHA2_384::StaticClass, 0,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b"
     "95b"},
    {&THash_SHA2_384::StaticClass, 1,
     "f12be95011fa37de81bf76bee4e73a992f431a7c69b60d2495c7383ae0545569842a0c019d89c208ae48f843562b5"
     "6ff"},
    {&THash_SHA2_384::StaticClass, 55,
     "c3fc2efb3f7f03957fed594638fc1a9e5b790844913e7fd43ad29a26bd5e5aaf494a137cc3f282d73e778d77d3c1c"
     "036"},
    {&THash_SHA2_384::StaticClass, 56,
     "29d62ede666ed78653a8f02f92eb8a02b4b627d15f0e6d61291f63b0ec159586316fbe3f2450d01c82d86e52ae754"
     "483"},
    {&THash_SHA2_384::StaticClass, 63,
     "cd8621421f3eca8f41d9d35b21009846018e276278195798fb84e46700baddd94dd0ae8e8230d1f3bac66997fb62a"
     "369"},
    {&THash_SHA2_384::StaticClass, 64,
     "5a7c058de8f3c7e5eb66aca0f99b51860f936baca131c77d90de19fa1bbf7c208408b6dbe4354a9b279ef4eab09ac"
     "d6e"},
    {&THash_SHA2_384::StaticClass, 65,
     "d4209320edae695766368cc942300d25931a7695a9af8885e950e1757d66da8ae1eb51a4ffb13b49745204ca84a1b"
     "217"},
    {&THash_SHA2_384::StaticClass, 111,
     "5922d169e553267e1846ae2128a026407faf487dab98dfb383e751d3846f82f6edbe70b48b6202327516159d340c5"
     "6a9"},
    {&THash_SHA2_384::StaticClass, 112,
     "b42aff1d6d298152801480cb2b5851c32afe5e5fbae583b0a9b52fe955440c3f276fd812c0f4439cf94c3f9e03068"
     "a21"},
    {&THash_SHA2_384::StaticClass, 119,
     "1a2bd69d2b680db1d83eb9b0c9ecf947c3fe4792965833e3de4785dabcddd726d997be6cc0abedb7b6d3455ccb936"
     "596"},
    {&THash_SHA2_384::StaticClass, 120,
     "7f33a13dc302aa532d01170692b78535d5c846eb9543de7a8d13a97054ddb7357abc5edf28eb6d0321634b81253df"
     "229"},
    {&THash_SHA2_384::StaticClass, 127,
     "e0cc0da38b3a32572851d199e9e485afe1e62f5c24ac1c7f0b6680a1ea9febbe49d02923617d02074dd2ad70b5671"
     "389"},
    {&THash_SHA2_384::StaticClass, 128,
     "95ab88109cbf117548a8ad35909ffefa175d06a9c42614b9d359548cff5d550b30affb36ff638cd32aa5f5409066c"
     "68a"},
    {&THash_SHA2_384::StaticClass, 129,
     "1d0599fa8c2d4e8d626778051da62b78a0ecc76cbfdc5687302048373d1f8a5e772f19aeaf7be25f68e0ccf4f0b7f"
     "8a8"},
    {&THash_SHA2_384::StaticClass, 255,
     "8d67a20eb619e87bd1083a1b616eb5406d77c8fc2b0894b7082e316d67e5b4d48fb45d3ca824fd204a8d47896a953"
     "68f"},
    {&THash_SHA2_384::StaticClass, 256,
     "1309811305efc73654ede73c40aaff0f19353c321689dcbb04138ab3fff3a6eabbc5a65af08da09fe44766d9e2238"
     "26e"},
    {&THash_SHA2_384::StaticClass, 1000,
     "4f33e6bdc22d2129245d832f3b149770b799aa9e63b4c79bd3073aca7e5afc8332c83cace1f5d81c22a256f09dcb3"
     "f98"},
    {&THash_SHA2_512::StaticClass, 0,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877ee"
     "c2f63b931bd47417a81a538327af927da3e"},
    {&THash_SHA2_512::StaticClass, 1,
     "365d11a1dfe610b60efa996136d37ab8afd2715b8c6bc2850dc5e6005b702bb9f59b0f306ecb2c43ee44c429967d4"
     "5843524eb2f7c16aab9bde142ee268b51c6"},
    {&THash_SHA2_512::StaticClass, 55,
     "330eb5e81b4d722cae1e0efbf883efb180c3e346d2b3b797dafc90409583ed35af65dc2d7974a353f0c21663e196b"
     "60d3ee5a2c70c50b7b3bccdb93a5dbce6bf"},
    {&THash_SHA2_512::StaticClass, 56,
     "1b5b63bfd5420b2dc480abce3dbdb3e19e5f9d4fabffba7764883937eaae878a55362c938c141712c44c3076c3fab"
     "b2c60814c2994c311c33049a8d6de2a8898"},
    {&THash_SHA2_512::StaticClass, 63,
     "b16f76c30db64b5ee1ef166d2d37e13ff6cee9fd88bae9ba283cd58e0a2133b220a76db56279406461f84ce2cffd1"
     "d116d38fd9f38fc5df18770a987ff695499"},
    {&THash_SHA2_512::StaticClass, 64,
     "4c7aba3659929c4fd87604c532a3b5f174d0626b2d661dbbbfac76c97a49a5a7789d2c68324c754f66bf629fa7205"
     "4f334feaad8b1cf4c885ae03a1e634afc18"},
    {&THash_SHA2_512::StaticClass, 65,
     "31ad8ce60482e91ec7f83455c280f2dbb4940a400795ae90815bc86891210ebe07b51995eb2d123d6a55a79a998e2"
     "0cc07716aea7848f6c955b4a4bf14ad0b0a"},
    {&THash_SHA2_512::StaticClass, 111,
     "da780d8338a8a920ceb6892cb4ecbb0cc0c66956269aadd5dd0f48790a00857bd975890f3b2955a317738cc7a7708"
     "20c29f922ffbc22020f1909d594cc987d1b"},
    {&THash_SHA2_512::StaticClass, 112,
     "053182f7fa4e59f8636e415a77ed4fdc650f0a43834c9d35adf899599c3ab9c4153f02ff50bd01888060cd36a6fa1"
     "2d9db242fc35164c80135613514186d5843"},
    {&THash_SHA2_512::StaticClass, 119,
     "c6203c98db894a187e332570d8b0c317766be115afc7afa530e00ef42f2aa7492a7a4bba9b81762cf2a635c9bd22b"
     "de8fd85868d1214e48ae057cd7b69fdd7ff"},
    {&THash_SHA2_512::StaticClass, 120,
     "f138c42e1f58da8b1e7a14810a424cbe8b1baa4976b7853f4c9a856609fea684a6e9ee070abe81b88f3289b671168"
     "7eb751da453942e4eb6e5609212e8b08739"},
    {&THash_SHA2_512::StaticClass, 127,
     "a7a75593826fd37d4e60f6101eabb9f8ab1cf4d5319ebc805266d5da8deb5097de1a235fc5d9d3d73c50ac100ffc7"
     "5089fb454674ab61232091bd19cbdc67396"},
    {&THash_SHA2_512::StaticClass, 128,
     "df007a08f3aaae47e0c92ef840ecd43645ae6098c819f2a4a66174ef1cd49e5c6dfccf0616895e570b7564af641de"
     "5863dff9f89c752913d30cf0ecf678e1635"},
    {&THash_SHA2_512::StaticClass, 129,
     "a10ea769b79831bca33e9efb29fc501ded6e9c88885d079acb76eecaa8ac58d68bdc7e00103053e1519352c0d064c"
     "87accc3d553a6039decc2c4f1e7667eef79"},
    {&THash_SHA2_512::StaticClass, 255,
     "ac1ecd53106f3dfba66b7b3fcac37652aad2aad2a291c354eaca03928e74853d53c0e8c7f2fa05025efdb262fd4b5"
     "1103747d3dafd53e1feefc590bf2617b30a"},
    {&THash_SHA2_512::StaticClass, 256,
     "7629794792236644c8c5792257d9a64320b887aae34806f9bc3713c494ea7f17602e0a9a9009b1e69b31d189d89a4"
     "f599dd30891fa04a1668ff31e30d0719df4"},
    {&THash_SHA2_512::StaticClass, 1000,
     "b41d42e106eca6bf57123566b7ed1550c37d33af23afbfa8e302dfd44c988b3003a26b4140ef42f535e66ea424e7c"
     "4a31616307269e6d520a6508f726da23d0a"},
    {&THash_Blake2b::StaticClass, 0,
     "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb"
     "04b903a685b1448b755d56f701afe9be2ce"},
    {&THash_Blake2b::StaticClass, 1,
     "dc19b62fbd4e480a12134892649b0c86c21540830bf61aa81e7e13868e7d23ed78ed66b94f6ea8bb779261b987827"
     "45fc85ad1dfe9b07859ed77c28b94eaac85"},
    {&THash_Blake2b::StaticClass, 55,
     "1cc23482409e9a857dc173691df3cba237dd3b2d3e9da4c8ba7c8adfb73f0c8ac1f92de4b23f92577d3cf43a1fccd"
     "110cf9ec5f4e1617f654f7c31370916e617"},
    {&THash_Blake2b::StaticClass, 56,
     "6ca7b272481f46102d6f8826d4dfe25550e8dc12999cff31c428d2db0c58157825d6627ee508bbf52b3ebe83c16e7"
     "a4ba83a2180f8938d79ed89cdcd81250301"},
    {&THash_Blake2b::StaticClass, 63,
     "96a4646a2c8d50eda88a8ce645f2e1b6b8f3ca3abdab7ef095997f8b1e6e8ae2fb8767f2f9238011a9758ab7d0fbe"
     "d9c96fa34528b169fed65eb24abc0ed84bb"},
    {&THash_Blake2b::StaticClass, 64,
     "7f7b84dae9ba53172b941f0f0d588ce38c60842ea94ae0f66f397048f3e787122e76873aa058212b97455b282e974"
     "fd7fbd85fb864e4a9fb0dad73609cbd4461"},
    {&THash_Blake2b::StaticClass, 65,
     "a45f100c5a3b4acaf7a6fb4b3b2dc3e456495fc8acdc6f7af0959b3b7f13c1a7895e2abe30dd00345c7ab406bad58"
     "e36f015b2ad60350aa846f85a1280d143ce"},
    {&THash_Blake2b::StaticClass, 111,
     "fc51d6db8c19a3a4f8842fc11349c0f17c3d3ecfc0d37adc829b5e07aa8a6466f8dcf984ae92517a8b148e302cf4e"
     "d9e9307e68bfa75d95e293946582c0822e6"},
    {&THash_Blake2b::StaticClass, 112,
     "b789ab38e1f2df8e19c1efb8d64feb07020f5d9638109118b72042b0f46519c5fba86f34e7432f0ac953ced4af927"
     "78eec46148f71a1f2cc3a6553e46a251e55"},
    {&THash_Blake2b::StaticClass, 119,
     "21e006ed747562e4d6e69c28a9db91110c0674e67926f3e65fb72933227760dd2898005353723380bfb34cdd298d9"
     "1436b9bbfb98a1987aedada0e60081d5eea"},
    {&THash_Blake2b::StaticClass, 120,
     "c985d766f6ac21d3534b5d930614a4036e932e0e008c52f43698af5d1920adbab66dd5637dc121279be448ff6902e"
     "82908ed1d7c4c3fb9cdd7229587519f9fb7"},
    {&THash_Blake2b::StaticClass, 127,
     "3dd556bc15bb8a1c16ce9bc28f245325f5bfc50e84f44c539b7172295d22d81b613a19324b278b3a06dca69a7c9f7"
     "d38b9862fa8f2230a9818fe126ef207aa17"},
    {&THash_Blake2b::StaticClass, 128,
     "88134c9c2bda5481ec42b0d53611231ab7c21ccbbbcf5bc813acffea3eef47c1bb198748d222a9a0d0899631eb39b"
     "8c63d61ab1bc8128196e615dc9032ebf5bf"},
    {&THash_Blake2b::StaticClass, 129,
     "458471021bb1880be73a9a9054316b4b5b83cd27e0ece6f76987d52eb53ccea9ea89e5f1d5a45343536d439e4a125"
     "e733c41f2aef79aa299d076a10fc3b283f2"},
    {&THash_Blake2b::StaticClass, 255,
     "ea9d73087e808d78c1ca9232ed9d191d2a6f53d0c47cc4a68771f4b02ed44f48986b7b580854daefcfc1368e58620"
     "b7efa1eb22d92f9e52f55ee66ef2fbda14b"},
    {&THash_Blake2b::StaticClass, 256,
     "8055742fadd993ad58a28ef85b80e63059a8944b9fc74e65ff7dbbc6a133ac5fa7ea85ff285e7e93d1cb52e1e6ec4"
     "9cc6a2c56183a953b91982dfcb6aee9e0fd"},
    {&THash_Blake2b::StaticClass, 1000,
     "82dd7f967c8cf7d791ab973f395ce10666ac0616a47b0042abc07ab7f9057733d2ccd271b1679e3074256091e733e"
     "ec08744c08d86a079c8e690e887dd4810f4"},
};

// Builds the whole input in memory, 1,000,000 bytes for the long rows. The text is appended as a C
// string, so a table entry can't contain a zero byte: anything after it would be dropped.
TBytes Message(const Vector& v) {
  std::string s;
  for (int i = 0; i < v.repeat; ++i) s += v.message;
  return Bytes(s);
}

// Fetches the class reference and lets it create the object, as code does that picks its algorithm
// at run time. The object can be used at once, without Initialize, and the unique_ptr deletes it
// when the caller's loop pass ends.
std::unique_ptr<THashAlgorithm> Make(ClassFn cls) {
  return cls()->CreateHash();
}

// Feeds msg in the given pieces from an odd address, so that whole blocks are read unaligned.
std::string HashInPieces(THashAlgorithm& h, const TBytes& msg, std::initializer_list<size_t> cuts) {
  // One spare byte in front, so the message starts at index 1. Even for an empty message the
  // buffer holds one byte, so index 1 with a Count of 0 is still within the range.
  TBytes buf(msg.size() + 1);
  std::copy(msg.begin(), msg.end(), buf.begin() + 1);
  // Callers run many splits on one object, so whatever the previous run left must be dropped
  // first.
  h.Initialize();
  // Number of message bytes fed so far; the matching index in buf is 1 + pos.
  size_t pos = 0;
  // Cuts are message offsets in ascending order, none above msg.size(). A smaller cut after a
  // larger one would wrap the unsigned difference cut - pos. Equal cuts give a piece of 0 bytes,
  // which feeds nothing.
  for (size_t cut : cuts) {
    // For 129 bytes and the cuts 10 and 74 the index and Count are 1, 10 and then 11, 64; the call
    // after the loop gets 75, 55.
    h.TransformBlock(buf, Integer(1 + pos), Integer(cut - pos));
    pos = cut;
  }
  // Feeds what follows the last cut, which is nothing if that cut was the end of the message.
  h.TransformBlock(buf, Integer(1 + pos), Integer(msg.size() - pos));
  // The whole message has been fed by now, so this call only has to pad it and store the digest
  // that Hash returns.
  h.TransformFinalBlock(nullptr, 0, 0);
  return ToHex(h.Hash());
}

TEST(NyHash, PublishedExamples) {
  for (const Vector& v : Published) {
    auto h = Make(v.cls);
    // Names class, text and repeat count in each failure of this pass; without it gtest would show
    // only two differing hex strings.
    SCOPED_TRACE(std::string(h->ClassName()) + " '" + v.message + "' x" + std::to_string(v.repeat));
    TBytes msg = Message(v);
    EXPECT_EQ(ToHex(h->ComputeHash(msg)), v.digest);
    // Two hex digits stand for one byte: the 56 digits of a SHA-224 digest require a GetHashSize
    // of 28.
    EXPECT_EQ(h->GetHashSize() * 2, Integer(std::string(v.digest).size()));
  }
}

// Cuts each short message once at every offset from 0 to its size, so n bytes give n + 1 runs, 113
// for the 112-byte M896. At the first and last offset one of the two pieces is empty, which must
// not change the digest.
TEST(NyHash, PublishedExamplesSplitAtEveryPosition) {
  for (const Vector& v : Published) {
    // Splitting a million bytes at a million positions would hash about 10^12 bytes per row, so
    // the long rows are left to MillionBytesInOddPieces.
    if (v.repeat != 1) continue;
    auto h = Make(v.cls);
    TBytes msg = Message(v);
    // The assertion in this loop ends the test at the first mismatch, where EXPECT_EQ could report
    // a failure for each offset.
    for (size_t i = 0; i <= msg.size(); ++i)
      ASSERT_EQ(HashInPieces(*h, msg, {i}), v.digest) << h->ClassName() << " split at " << i;
  }
}

// Feeds the long messages in equal pieces with a shorter one at the end if needed. This runs the
// buffering over thousands of blocks and takes the length count to 8,000,000 bits, beyond what 16
// bits can hold.
TEST(NyHash, MillionBytesInOddPieces) {
  for (const Vector& v : Published) {
    // Leaves the five rows that repeat "a" 1,000,000 times, for SHA-1 and the four SHA-2 classes.
    if (v.repeat == 1) continue;
    auto h = Make(v.cls);
    SCOPED_TRACE(h->ClassName());
    TBytes msg = Message(v);
    // With 997 the position inside a block shifts from call to call: 1003 pieces make 999,991
    // bytes and 9 remain. 128 is a whole number of blocks for 64-byte and 128-byte hashes alike,
    // and 64 bytes remain after 7812 pieces. With 1, each block is gathered byte by byte.
    for (Integer piece : {997, 128, 1}) {
      // Needed for each piece size, since the run before has finalised the object and left its
      // digest there.
      h->Initialize();
      // The step is a full piece even when the last call feeds less, so pos ends at or beyond the
      // size and the loop stops. The min keeps that last call inside the array; a Count reaching
      // past it would raise ERangeError.
      for (size_t pos = 0; pos < msg.size(); pos += size_t(piece))
        h->TransformBlock(msg, Integer(pos), Integer(std::min(msg.size() - pos, size_t(piece))));
      h->TransformFinalBlock(nullptr, 0, 0);
      EXPECT_EQ(ToHex(h->Hash()), v.digest) << "pieces of " << piece;
    }
  }
}

// Takes seven classes through 17 lengths each, whole and cut at every position. MD2 and MD4 have
// no rows in this table, so their coverage comes from the published examples alone.
TEST(NyHash, BlockAndPaddingEdges) {
  for (const PatternVector& v : PatternDigests) {
    auto h = Make(v.cls);
    SCOPED_TRACE(std::string(h->ClassName()) + " length " + std::to_string(v.length));
    // The expected digests hold only for the bytes Pattern produces today; changing that helper
    // means computing PatternDigests and Blake2bSizes anew.
    TBytes msg = Pattern(v.length);
    // Hashing the uncut message first helps to place a failure: here it points to padding or
    // compression, while one that appears only in the loop below points to buffering.
    EXPECT_EQ(ToHex(h->ComputeHash(msg)), v.digest);
    // The splits matter most for BLAKE2b, whose last block is compressed with a final flag. A full
    // 128-byte buffer therefore has to wait until more data or the end arrives: at length 128 it
    // is the last block, at 129 it is not.
    for (size_t i = 0; i <= msg.size(); ++i)
      ASSERT_EQ(HashInPieces(*h, msg, {i}), v.digest) << "split at " << i;
  }
}

// Two cuts give a middle piece that neither starts nor ends the message. With cuts at 10 and 128
// and 64-byte blocks, its 118 bytes first fill the buffer with 54 and then make one whole block of
// 64; with cuts at 10 and 20 it leaves the buffer partly filled.
TEST(NyHash, ThreePiecesAtEveryPairOfPositions) {
  for (const PatternVector& v : PatternDigests) {
    // The work grows with the square of the length: 129 bytes give 130 * 131 / 2 = 8515 pairs per
    // class, while 1000 bytes would give 501,501. At 129 the message is also one byte longer than
    // a whole number of blocks, for both block sizes.
    if (v.length != 129) continue;
    auto h = Make(v.cls);
    TBytes msg = Pattern(v.length);
    // The inner loop starts at i, which keeps the cuts ascending as HashInPieces requires; j equal
    // to i makes the middle piece empty.
    for (size_t i = 0; i <= msg.size(); ++i)
      for (size_t j = i; j <= msg.size(); ++j)
        ASSERT_EQ(HashInPieces(*h, msg, {i, j}), v.digest)
            << h->ClassName() << " cuts " << i << ", " << j;
  }
}

// The digest size is available from the class reference and from an object made from it, and both
// must agree with the table. A new hash class isn't found automatically; it needs a row here.
TEST(NyHash, ClassDigestSizes) {
  struct {
    ClassFn cls;
    const char* name;
    // In bytes, so THash_SHA2_384 has 384 / 8 = 48.
    Integer size;
  } const rows[] = {
      {&THash_MD2::StaticClass, "THash_MD2", 16},
      {&THash_MD4::StaticClass, "THash_MD4", 16},
      {&THash_MD5::StaticClass, "THash_MD5", 16},
      {&THash_SHA1::StaticClass, "THash_SHA1", 20},
      {&THash_SHA2_224::StaticClass, "THash_SHA2_224", 28},
      {&THash_SHA2_256::StaticClass, "THash_SHA2_256", 32},
      {&THash_SHA2_384::StaticClass, "THash_SHA2_384", 48},
      {&THash_SHA2_512::StaticClass, "THash_SHA2_512", 64},
      {&THash_Blake2b::StaticClass, "THash_Blake2b", 64},
  };
  for (const auto& r : rows) {
    // Asked of the class before an object exists, so the size can be known without creating one.
    EXPECT_EQ(r.cls()->HashSize(), r.size) << r.name;
    auto h = Make(r.cls);
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(h->ClassName(), r.name);
    EXPECT_EQ(h->GetHashSize(), r.size) << r.name;
    EXPECT_TRUE(h->InheritsFrom(THashAlgorithm::StaticClass()));
  }
  // A descendant may differ from its ancestor in size: the table has 28 for THash_SHA2_224 against
  // 32 for THash_SHA2_256, and 48 for THash_SHA2_384 against 64 for THash_SHA2_512.
  EXPECT_TRUE(Make(&THash_SHA2_224::StaticClass)->InheritsFrom(THash_SHA2_256::StaticClass()));
  // An InheritsFrom test for THash_MD4 is thus also true for SHA-1 objects, so code that needs
  // exactly MD4 can't rely on it; ClassName tells the two apart.
  EXPECT_TRUE(Make(&THash_SHA1::StaticClass)->InheritsFrom(THash_MD4::StaticClass()));
  EXPECT_TRUE(Make(&THash_SHA2_384::StaticClass)->InheritsFrom(THash_SHA2_512::StaticClass()));
}

// An abstract class still has a class reference that can be passed around and asked for its size.
// Creating an object from it compiles and fails only at run time, with EAbstractError.
TEST(NyHash, AbstractClassesCannotBeCreated) {
  EXPECT_THROW(THashAlgorithm::StaticClass()->CreateHash(), EAbstractError);
  EXPECT_THROW(THash_SHA::StaticClass()->CreateHash(), EAbstractError);
  // The size query doesn't throw for an abstract class but answers 0, so code that sizes a buffer
  // from a class reference has to expect that value.
  EXPECT_EQ(THash_SHA::StaticClass()->HashSize(), 0);
  EXPECT_EQ(THashAlgorithm::StaticClass()->HashSize(), 0);
}

// A known answer for BLAKE2b with a chosen output: size is the digest length in bytes and length
// the number of message bytes. A size of 20 therefore goes with 40 hex digits.
struct Blake2bSizeVector {
  Integer size;
  size_t length;
  const char* digest;
};

// hashlib.blake2b(Pattern(length), digest_size=size).
const Blake2bSizeVector Blake2bSizes[] = {
    {1, 0, "2e"},
    {1, 3, "63"},
    {1, 128, "62"},
    {1, 129, "df"},
    {1, 256, "60"},
    {20, 0, "3345524abf6bbe1809449224b5972c41790b6cf2"},
    {20, 3, "2720d7ee99be8394fe7df62f9b30c8fa830edfa6"},
    {20, 128, "e71d1237aec06bba9ffe14256ec0958a36204a72"},
    {20, 129, "5843afe9a36ab8752f2c006d73fd482b1480cd13"},
    {20, 256, "bae91822e7c7d8d4134e642ea36a8054eada4973"},
    {32, 0, "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"},
    {32, 3, "c6e841ce4b815c8b14b50c3b354f69115702a4afd19fb1a6aa4dae0d86859bda"},
    {32, 128, "82783c69cecd49386e8825c6b20f3b41a43b4c9e3a21b627d88bf025046e4c72"},
    {32, 129, "b71e24c47c2d5cc68a99732abb05b9f80f2ecdd7744e9d111f453bb26f917e69"},
    {32, 256, "39041a8098f94c795b569a413ef8f0477df2ee6c974e77c065ca884b008f6b3d"},
    {48, 0,
     "b32811423377f52d7862286ee1a72ee540524380fda1724a6f25d7978c6fd3244a6caf0498812673c5e05ef583825"
     "100"},
    {48, 3,
     "239185072cddd0ae5f34945bcd531d17a30402a55a4b87e5557f5ea8a1faf35debe89bc622f39b0994cbeade80f01"
     "37d"},
    {48, 128,
     "7bdea399199457f842f8ce59dc2216237b6766dd803fbb59f2bdf9005fc65de242b4fda825eee64272864f6925002"
     "740"},
    {48, 129,
     "08fe05f51dc51a7df7d83d710776eb39cde7ec95bcc75d50a2aaad5252c4b9dd8cbdb2dcfd30733e7f6ae1494a331"
     "859"},
    {48, 256,
     "52253eed9ca327f92f111a2d8e55bd139b3712dab8fd2b6e840f42d4c40a75bc555932699b7eb637001600b7bfbe6"
     "6fb"},
};

// Repeats the whole and split checks with outputs of 1, 20, 32 and 48 bytes. The message lengths
// 128, 129 and 256 lie at the edges of BLAKE2b's 128-byte block.
TEST(NyHashBlake2b, ChosenOutputLength) {
  // One object serves all rows, so each InitializeWithSize has to replace the length of the row
  // before, for example 1 by 20.
  THash_Blake2b h;
  for (const auto& v : Blake2bSizes) {
    SCOPED_TRACE("size " + std::to_string(v.size) + " length " + std::to_string(v.length));
    // Comes before any data, because BLAKE2b mixes the output length into its initial state.
    h.InitializeWithSize(v.size);
    TBytes msg = Pattern(v.length);
    EXPECT_EQ(ToHex(h.ComputeHash(msg)), v.digest);
    // GetHashSize stays at 64 whatever length was chosen. The real length is the size of the
    // returned array; a caller who trusted GetHashSize for a 20-byte digest would read 44 bytes
    // too many.
    EXPECT_EQ(h.GetHashSize(), 64);
    // HashInPieces calls plain Initialize, so these runs also show that it keeps the chosen length
    // instead of going back to 64.
    for (size_t i = 0; i <= msg.size(); ++i)
      ASSERT_EQ(HashInPieces(h, msg, {i}), v.digest) << "split at " << i;
  }
}

// A shorter BLAKE2b digest isn't the 64-byte digest cut off. The length is XORed into the first
// state word before any data is compressed, as 0x01010040 for 64 bytes and 0x01010020 for 32, so
// the results differ from the first byte on.
TEST(NyHashBlake2b, LengthEntersTheParameterWord) {
  THash_Blake2b h;
  // Without InitializeWithSize a new object gives the full 64 bytes.
  TBytes full = h.ComputeHash(Bytes("abc"));
  h.InitializeWithSize(32);
  TBytes half = h.ComputeHash(Bytes("abc"));
  EXPECT_EQ(ToHex(half), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  // The first 64 hex digits are the first 32 bytes of the full digest, the same length as half, so
  // only the content can make them differ.
  EXPECT_NE(ToHex(half), ToHex(full).substr(0, 64));
  // The chosen length survives ComputeHash's re-initialisation.
  EXPECT_EQ(h.ComputeHash(Bytes("abc")), half);
}

// The BLAKE2b state has eight 64-bit words, so a digest can't exceed 64 bytes; 0 and 65 are the
// nearest values outside the range.
TEST(NyHashBlake2b, OutputLengthOutsideOneTo64IsRefused) {
  THash_Blake2b h;
  EXPECT_THROW(h.InitializeWithSize(0), ERangeError);
  EXPECT_THROW(h.InitializeWithSize(65), ERangeError);
  // A refused size leaves the object usable and its length as it was, here the default of 64.
  EXPECT_EQ(h.ComputeHash({}).size(), 64u);
}

}  // namespace
