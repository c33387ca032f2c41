/*
 * Gives the security library one numbering for its failures and one wording for each, so that
 * raising code picks a number and takes the words from here. A caller with no details to add uses
 * the text as it is, as RaiseInternalError does with HxErrorText. A caller with details passes a
 * string constant, its arguments and the code to EHxError::CreateFmt, as the class checks of the
 * object lists do. Codes, count and strings are separate lists that nothing here ties together, so
 * a new failure needs a change to each of them and a text in HxErrorText.
 */
#pragma once
// The security library's error codes and the message text of each: THxErrorCode numbers the
// failures EHxError carries, and HxErrorText gives a code's fixed text (empty for seSuccess).
// Texts with %s or %d are format strings for EHxError::CreateFmt.

#include <cstdint>
#include <string_view>

// Values follow from position alone. No entry has an explicit number, so a name put in the middle
// moves every later code up by one and leaves the numbers written beside them out of step: an
// entry inserted before seAssignError turns it from 6 into 7. Appending after sePropertyNotDefined
// keeps the existing values. The enum is unscoped, so its names are visible without a prefix and
// convert to integers by themselves; the 16-bit base holds values up to 65535.
enum THxErrorCode : uint16_t {
  // Zero is the one value that is not a failure, so a value-initialised THxErrorCode means
  // success, and a plain truth test on a code is true for the failures.
  seSuccess,                                                // 0
  // The big-integer code raises this as a plain Exception holding the text, not as an EHxError, so
  // the number itself does not travel with the exception there. It does so when there is no random
  // generator: a null Rand in GenRandomBits or GenPseudoPrime, or a null shared generator in
  // RabinMillerTest.
  seInternalError,                                          // 1
  // Covers refused arguments without naming the one at fault. In the big-integer code it stands
  // for a modulus that is zero or negative, a Barrett reduction asked for before PrepareBarrett
  // has run, and a prime of fewer than two bits. THxPersistentObjectList::Assign raises it for a
  // null source.
  seInvalidInputArgs,                                       // 2
  // Unlike seInvalidInputArgs, its text has a place for saying which argument is meant, so it
  // needs one string when it is raised.
  seInvalidInputArg,                                        // 3
  seNotOverriddenMethod,                                    // 4
  // Serves two subjects: an object offered to a THxPersistentObjectList, and the item class given
  // to the THxCollection constructor. In both cases a null is reported as nil.
  seInvalidObjectClass,                                     // 5
  // Differs from seInvalidObjectClass in who refuses: here an object turns down the source it
  // should copy from, there a container turns down an item or an item class.
  seAssignError,                                            // 6
  seInvalidEncData,                                         // 7
  // The four codes from here pair a side with a state: client or server, open or closed. The
  // Opened codes refuse an option change while that side is open, the Closed codes refuse one
  // while it is closed. An option guarded by seClientOpened therefore has to be set before
  // opening, and one guarded by seClientClosed after it.
  seClientOpened,                                           // 8
  seServerOpened,                                           // 9
  seClientClosed,                                           // 10
  seServerClosed,                                           // 11
  // Six codes for an algorithm that is invalid in its role: cipher, hash, compression, public key,
  // key exchange and signature. The two Unknown codes after them cover hash and signature; their
  // texts do not name the algorithm, while that of seUnknownAlgorithm does.
  seInvalidCipherAlgorithm,                                 // 12
  seInvalidHashAlgorithm,                                   // 13
  seInvalidCompressionAlgorithm,                            // 14
  seInvalidPublicKeyAlgorithm,                              // 15
  seInvalidKeyExchangeAlgorithm,                            // 16
  seInvalidSignatureAlgorithm,                              // 17
  seUnknownHashAlgorithm,                                   // 18
  seUnknownSignatureAlgorithm,                              // 19
  // Compression can be missing in two ways: here the server does not support it, while
  // seCompressorNotAssigned says that no compressor has been assigned.
  seCompressionNotSupported,                                // 20
  seCompressorNotAssigned,                                  // 21
  seAcceptTimedOut,                                         // 22
  seConnectionNotSecure,                                    // 23
  seSourceConnectionNotSecure,                              // 24
  seInvalidReplyCode,                                       // 25
  seEventHandlerNotDefined,                                 // 26
  seConnectionNotDefined,                                   // 27
  seChannelNotDefined,                                      // 28
  seConnectionTimeout,                                      // 29
  seCannotSendData,                                         // 30
  seCannotSendClientData,                                   // 31
  seCannotListenPF,                                         // 32
  seHostKeysNotFound,                                       // 33
  seHostKeyNotVerifed,                                      // 34
  seUnexpectedEOP,                                          // 35
  seNoPacketReceived,                                       // 36
  seAuthenticationFailed,                                   // 37
  seTimeoutSession,                                         // 38
  // Five codes for a failed negotiation, one for each kind of algorithm: key exchange, host key,
  // encryption, compression and MAC. They report that the two sides did not settle on an
  // algorithm, whereas the Invalid codes above fault the algorithm itself.
  seVerifyKeyExAlgFailed,                                   // 39
  seVerifyHostKeyFailed,                                    // 40
  seVerifyEncAlgFailed,                                     // 41
  seVerifyCompressAlgFailed,                                // 42
  seVerifyMacAlgFailed,                                     // 43
  // Here the version text cannot be understood, and the message can show it. In
  // seNotCompatibleServerVersion the version is of a protocol that does not fit, and the message
  // shows a protocol number instead.
  seInvalidServerVersion,                                   // 44
  seNotCompatibleServerVersion,                             // 45
  // The two size codes differ in what they can report. The text of this one has a place for the
  // packet size, while that of seInvalidPaddingSize says only that the padding is longer than the
  // packet and gives no number.
  seInvalidPacketSize,                                      // 46
  seInvalidPaddingSize,                                     // 47
  seEmptyUsername,                                          // 48
  seClientNotDefined,                                       // 49
  seOpenChannelError,                                       // 50
  seBadKeyAlgorithm,                                        // 51
  seNotDirectChannel,                                       // 52
  sePrivateKeyNotFound,                                     // 53
  seNotEnoughData,                                          // 54
  seUnsupportedSessionType,                                 // 55
  seUnsupportedRequestType,                                 // 56
  seServerNotSupportShell,                                  // 57
  // In the SSH Diffie-Hellman exchange e is the client's public value and f the server's. This
  // code therefore faults the value that came from the client, and seServerF_OutOfRange the one
  // that came from the server.
  seClientE_OutOfRange,                                     // 58
  seServerF_OutOfRange,                                     // 59
  // Remote, Direct and Dynamic exclude one another, and three codes cover the three possible
  // pairs: Remote with Direct, Dynamic with Direct, and Remote with Dynamic. In each text the
  // property named first is the one that must be False when the other is set.
  seRemoteAndDirectSet,                                     // 60
  seDynamicAndDirectSet,                                    // 61
  seRemoteAndDynamicSet,                                    // 62
  seChannelFailedAdministrativelyProhibited,                // 63
  sePasswdNotSupported,                                     // 64
  seUnknownReplyExtensionType,                              // 65
  // From here to seUnsupportedFileAttrData the texts are fixed and do not say which value was met,
  // so the message alone will not show it.
  seUnknownFileType,                                        // 66
  seUnknownTextHintValue,                                   // 67
  seUnsupportedAttribute,                                   // 68
  seUnsupportedBlockMode,                                   // 69
  seUnsupportedExtensionName,                               // 70
  seUnsupportedFileAttrData,                                // 71
  seServerNotSupportSFTP,                                   // 72
  seUnsupportedSFTPOperation,                               // 73
  seUnknownSFTPClientVersion,                               // 74
  seUnknownSFTPServerVersion,                               // 75
  seSFTPClientActive,                                       // 76
  seInvalidFileHandle,                                      // 77
  seStreamReadError,                                        // 78
  seSFTPServerError,                                        // 79
  sePathNotAllowed,                                         // 80
  // Impersonation has two steps that can fail, and each has its own code: logging the user on, and
  // then acting as that user. Both texts have a place for the cause.
  seImpersonationLogonUserFail,                             // 81
  seImpersonateUserFail,                                    // 82
  seSFTPInitializationFail,                                 // 83
  seOperationNotAllowedWhenNonBlocking,                     // 84
  seFileDownloadInterrupted,                                // 85
  seFileUploadInterrupted,                                  // 86
  // The six codes from here to seCorruptMessage share the words "Protocol error" at the start of
  // their texts. The first two fault the type of a packet or message, the third a packet that was
  // not expected, and the last three the message itself: invalid, of invalid length, or corrupt.
  seUnexpectedPacketType,                                   // 87
  seUnknownMessageType,                                     // 88
  seUnexpectedPacket,                                       // 89
  seInvalidMessage,                                         // 90
  seInvalidMessageLength,                                   // 91
  seCorruptMessage,                                         // 92
  // Close in meaning to seConnectionClosed and seSocketNotConnected, but this text speaks of
  // receiving: the socket closed and no more data can be read. seCannotWriteSocketData is its
  // counterpart for writing.
  seSocketClosed,                                           // 93
  seConnectionClosed,                                       // 94
  // For a peer that gave a reason when it closed the connection; seConnectionClosed has no place
  // for one.
  seConnectionClosedWithMessage,                            // 95
  seWrongHostname,                                          // 96
  seWrongPort,                                              // 97
  seHashVerificationNotCorrespond,                          // 98
  seCannotWriteSocketData,                                  // 99
  seSocketNotConnected,                                     // 100
  seInvalidEllipticCurveName,                               // 101
  seUnknownProtocolVersion,                                 // 102
  // Three codes for fields of a ServerHello that are not acceptable: the random value, the session
  // ID and the key share. As a server sends that message, all three belong to the client's side of
  // the handshake.
  seIllegalRandomParameter,                                 // 103
  seIllegalSessionIDParameter,                              // 104
  seIllegalKeyShareParameters,                              // 105
  seErrorServerKeyExchangeNonExportable,                    // 106
  seErrorServerKeyExchangePublicKey,                        // 107
  // Says only that the other side sent no certificate, so it fits either end of a connection.
  // seServerCertificateNotReceived names the server and so fits the client's end.
  sePeerCertificateNotReceived,                             // 108
  seServerCertificateNotReceived,                           // 109
  seECurveDomainTypeNotSupported,                           // 110
  seErrorHandshakeProcedure,                                // 111
  seErrorPublicKeyLength,                                   // 112
  seErrorDiffieHelmanKeyLength,                             // 113
  seFailureAlert,                                           // 114
  seNotAgreeOnProtocol,                                     // 115
  seMissingExtension,                                       // 116
  seNormalConnectionIsNotSupported,                         // 117
  seServerCertificateNotSpecified,                          // 118
  seCertificateMustBePrivate,                               // 119
  seSsl3PseudoRandomError,                                  // 120
  seInvalidOperation,                                       // 121
  seWrongExtensionData,                                     // 122
  seInvalidRenegotiationInfo,                               // 123
  seRenegotiationDenied,                                    // 124
  // Four codes deal with single extensions and take one string each: this one,
  // seUnsupportedExtension, seReceivedExtensionDuplicated and seExtensionClassDuplicated. The two
  // for duplicates differ in their subject: the first is about an extension that was received, the
  // second about an extension class.
  seUnknownExtensionClass,                                  // 125
  seUnsupportedExtension,                                   // 126
  seReceivedExtensionDuplicated,                            // 127
  seDataSentAfterShutdown,                                  // 128
  // Session tickets can fail in three ways that are kept apart: the extension is denied here, the
  // source client has no ticket in code 130, and the ticket has expired in code 139.
  seSessionTicketDenied,                                    // 129
  seSourceSessionTicketAbsent,                              // 130
  seExtensionClassDuplicated,                               // 131
  // A certificate can fail two demands, each with its own code: the Certificate Request that was
  // received, and the required signature algorithms.
  seCertificateNotCorrespondToCertificateRequest,           // 132
  seCertificateNotCorrespondToRequiredSignatureAlgorithms,  // 133
  seInvalidSignatureSchemeAlgorithm,                        // 134
  seCookiesInInitialClientHello,                            // 135
  seSSLNegotiationCommandFailed,                            // 136
  seExtendedMasterSecretModeRequired,                       // 137
  seDuplicateKExNamedGroup,                                 // 138
  seSesionTicketTimeExpired,                                // 139
  seCryptoAPIStorageNotSupportUsers,                        // 140
  seCryptoAPIStorageNotSupportCRLs,                         // 141
  // The text takes the name of the object that is not ready, so this code suits objects of many
  // kinds. Keys, certificates and CRLs also have codes with fixed texts: 143, 179 and 180.
  seObjNotReady,                                            // 142
  seKeyNotReady,                                            // 143
  seBrokenKey,                                              // 144
  seStorageNoSet,                                           // 145
  seIPCorruptData,                                          // 146
  // The order of calls matters here: the hash key has to be set before the first write to the
  // stream, because a later change is refused.
  seHashChangedAfterWrite,                                  // 147
  // This code and the next tell the two ends of a number range apart: a value above the top here,
  // one below the bottom in seNegativeUnderflow.
  sePositiveOverflow,                                       // 148
  seNegativeUnderflow,                                      // 149
  // TBigInteger::ModInverse raises it when its Euclid loop ends with a common divisor other than
  // 1. For 4 modulo 6 the divisor is 2, so no x gives 4x = 1 (mod 6). For 5 modulo 6 the divisor
  // is 1 and the inverse is 5 itself, as 25 = 4 * 6 + 1.
  seValueHasNoInverse,                                      // 150
  seInvalidBigIntegerRadix,                                 // 151
  seBitCountMultiple,                                       // 152
  seUseGenerateECMethod,                                    // 153
  // TBigInteger::ModPow raises it when the exponent is negative, and also when the base is. An
  // exponent of zero is accepted and gives 1 for a modulus above 1. The test comes before the
  // modulus is looked at, so a negative exponent with a zero modulus reports this code and not
  // seInvalidInputArgs.
  seNotPositiveExponents,                                   // 154
  seCSPError,                                               // 155
  // Four codes for a key format that clashes with what is asked of it: writing the public key
  // only, an elliptic curve key, a passphrase, or a comment.
  seNotCompatibleFormatWithPublicKeyOnly,                   // 156
  seNotCompatibleFormatWithECKey,                           // 157
  seNotCompatibleFormatWithPassphrase,                      // 158
  seNotCompatibleFormatWithComment,                         // 159
  seNullName,                                               // 160
  // Signing and decrypting need the private key, and this code and the next report that it is
  // missing. The two codes after them are about the algorithm instead: a DSA or EC key cannot
  // encrypt, whether it is private or not.
  seCannotSignData,                                         // 161
  seCannotDecryptData,                                      // 162
  seDSACannotEncrypt,                                       // 163
  seECCannotEncrypt,                                        // 164
  seCipherNotSupported,                                     // 165
  seKeyAuthNotSupported,                                    // 166
  seWrongDataFormat,                                        // 167
  seObjectNotFound,                                         // 168
  seKeyPathNotFound,                                        // 169
  seObjectAlreadyExists,                                    // 170
  seKeyNotPrivate,                                          // 171
  // Three kinds of stored name, for objects, users and certificates, each have one code for a
  // missing name and one for a duplicate. seObjectAlreadyExists is close to the duplicates, but
  // its text can show the name in question.
  seObjNameMissing,                                         // 172
  seDuplicateObjName,                                       // 173
  seUserNameMissing,                                        // 174
  seDuplicateUserName,                                      // 175
  seCertificateNameMissing,                                 // 176
  seDuplicateCertificateName,                               // 177
  seCertificateNotExists,                                   // 178
  seCertificateNotReady,                                    // 179
  seCRLNotReady,                                            // 180
  seLargeExpLength,                                         // 181
  // The general verdict on a certificate, with no reason given. The codes after it name one:
  // validity period, CA constraints, key usage, issuer, subject name, trust, signature, policies,
  // an unknown critical extension, or the CRL. Raising one of those tells the user more than this
  // one does.
  seCertificateNotValid,                                    // 182
  seCertNotValidityPeriod,                                  // 183
  // One code for two cases: basic constraints that are present but not valid, and basic
  // constraints that are missing.
  seCertCANotValid,                                         // 184
  seCertKeyUsageNotValid,                                   // 185
  // Concerns the link between two certificates of a chain: the issuer named in one has to equal
  // the subject of its parent.
  seIssuerNotEqualSubject,                                  // 186
  seInvalidSubjectName,                                     // 187
  seCertNotTrusted,                                         // 188
  seCertSignatureNotValid,                                  // 189
  // This code and the next do not say that the signature fails to verify, which is the case of
  // seCertSignatureNotValid. They turn down a signature for being insecure or forbidden.
  seInsecureSignature,                                      // 190
  seForbiddenSignature,                                     // 191
  seInvalidPolicies,                                        // 192
  seUnknownCriticalExtension,                               // 193
  // This code and seCRLIsNotValid leave open whether the certificate was revoked, since no CRL, or
  // no valid one, was there to tell. seCertificateIsRevoked is the definite answer.
  seCRLNotFound,                                            // 194
  seCRLIsNotValid,                                          // 195
  seCertificateIsRevoked,                                   // 196
  seNonCertificate,                                         // 197
  seEmptyStorageName,                                       // 198
  seErrorRequestingIssuer,                                  // 199
  seErrorRequestingSubject,                                 // 200
  seCannotFindCertificate,                                  // 201
  seBadKeyData,                                             // 202
  seErrorSigningData,                                       // 203
  // Stands for an error in the course of verifying, with its cause in the text. A signature that
  // is itself corrupt or invalid has seInvalidSignature.
  seErrorVerifyingData,                                     // 204
  seErrorEncryptingData,                                    // 205
  seUnableFindCertChain,                                    // 206
  seUnableVerifyCert,                                       // 207
  seDistinguishedNameNotFound,                              // 208
  seCertStorageCannotBeChanged,                             // 209
  seWrongCertContext,                                       // 210
  seWrongCRLContext,                                        // 211
  seCertKeyCannotBeChanged,                                 // 212
  seCannotOpenRegistry,                                     // 213
  seCannotFindProviderName,                                 // 214
  seChangingReadOnlyStorage,                                // 215
  seUnknownAlgorithm,                                       // 216
  seUnknownMGFId,                                           // 217
  seImproperPaddingMode,                                    // 218
  seChangingReadOnlyObject,                                 // 219
  sewNAFError,                                              // 220
  sePointInfinitive,                                        // 221
  seUnknownECParametersFormat,                              // 222
  seUnsupportedECParameters,                                // 223
  seUnknownEllipticCurveId,                                 // 224
  seECCryptographyNotInitialized,                           // 225
  seWrongECPointFormat,                                     // 226
  seWrongEllipticCurvesParameters,                          // 227
  sePreHashTypeNotSupported,                                // 228
  seWrongPKCS12Context,                                     // 229
  sePKCS12DataBroken,                                       // 230
  seCertificateSignNotSet,                                  // 231
  seCertificateEncNotSet,                                   // 232
  sePasswordNotSpecified,                                   // 233
  seUnsupportedKeyEncryption,                               // 234
  seUnsupportedBCryptParameters,                            // 235
  seUnexpectedEndStorageContent,                            // 236
  seEmptyFileExtension,                                     // 237
  seCannotConvert,                                          // 238
  seChoiceLexemNotDefined,                                  // 239
  seDataTypeIsSet,                                          // 240
  seLexemNotFound,                                          // 241
  seCertificateNotCorrespondToRecipient,                    // 242
  seNullSubjectKeyIdentifier,                               // 243
  seStorageAndCertNoSet,                                    // 244
  seCertificateNotDefined,                                  // 245
  seUnknownCertFormat,                                      // 246
  seContentDataNotFound,                                    // 247
  seSignatureNotFound,                                      // 248
  seInvalidIdentifierType,                                  // 249
  seInvalidRecipientInfo,                                   // 250
  seRecipientInfoNotSupported,                              // 251
  // By its text the algorithm can be changed through the Init method alone, so it has to be chosen
  // there.
  seEncryptionAlgorithmReadOnly,                            // 252
  // An order of steps lies behind this code and the next: the data has to be encrypted, or signed,
  // before the message is encoded.
  seDataNotEncrypted,                                       // 253
  seDataNotSigned,                                          // 254
  seSmallCertificateKeyLength,                              // 255
  seRecipientInfoNotFound,                                  // 256
  seInvalidSignature,                                       // 257
  // The signer information holds no message digest here. In seInvalidMessageDigest the integrity
  // of that information could not be confirmed.
  seMessageDigestNotExists,                                 // 258
  seInvalidMessageDigest,                                   // 259
  seAttributeCannotBeIncluded,                              // 260
  // Here the data is of another type than signed data, whereas seDataNotSigned means that the
  // signing step has not been done. The same holds for seNotEnvelopedData and seDataNotEncrypted.
  seNotSignedData,                                          // 261
  seNotEnvelopedData,                                       // 262
  // The Active and NotConnected codes are opposites: the first refuses an action because the
  // client is already connected, the second because it is not connected. SMTP has the same pair at
  // 289 and 290.
  seFTPClientActive,                                        // 263
  seFTPClientNotConnected,                                  // 264
  seFTPServerError,                                         // 265
  seFTPInvalidPortFormat,                                   // 266
  seFTPOperationCancelled,                                  // 267
  // From here to seFTPEncryptionNoCompatibility the codes guard combinations of FTP properties.
  // UseNATFastConnection rules out non passive mode and needs UseExtendedDataAddress, which IPv6
  // needs as well. Without TLS, neither EncryptDataChannel nor UseClearingControlChannel may be
  // set. A change to one of these properties has to be weighed against the others.
  seFTPSetNoPassiveModeWithUseNATFastConnection,            // 268
  seFTPSetUseExtendedDataAddressWithIPv6,                   // 269
  seFTPSetUseExtendedDataAddressWithUseNATFastConnection,   // 270
  seFTPSetUseClearingControlChannelWithNoTLS,               // 271
  seFTPSetEncryptDataChannelWithNoTLS,                      // 272
  // Depends on time as well as on settings: once the CCC command has been sent, EncryptDataChannel
  // can no longer be set, so it has to be chosen before that.
  seFTPSetEncryptDataChannelAfterCCC,                       // 273
  seFTPEncryptionNoCompatibility,                           // 274
  // A site to site transfer needs two servers that match. The codes from here to
  // seFTPSSCNNotSupported list what stops it: NAT fast connection in use, different IP versions,
  // different transfer modes, different data protection, or SSCN not supported on both servers.
  seFTPSiteToSiteWhenNATFastConnection,                     // 275
  seFTPIPVersionsDifferent,                                 // 276
  seFTPTransferModesDifferent,                              // 277
  seFTPDataProtectionDifferent,                             // 278
  seFTPSSCNNotSupported,                                    // 279
  // This code and the next bound a start position from above, by the size and by the end position.
  // The texts forbid only a start that is greater, so equality passes: with a size of 100, a start
  // of 100 is within the rule and 101 is not.
  seStartPositionMoreSize,                                  // 280
  seStartPositionMoreEnd,                                   // 281
  seStartPositionMorePosition,                              // 282
  sePositionMoreSize,                                       // 283
  // Together with the next code this keeps three positions in order: Position, then Consumed, then
  // Examined, where each may equal the one before it. Position 10, Consumed 15 and Examined 20
  // satisfy both rules; Consumed 8 would break this one, and Examined 12 the next.
  seConsumedPositionLessPosition,                           // 284
  seExaminedPositionLessConsumed,                           // 285
  // Reports a clash between threads and not a bad argument: the position was moved by another
  // thread.
  sePositionChanged,                                        // 286
  seSizeCanNotBeChanged,                                    // 287
  seSMTPServerError,                                        // 288
  seSMTPClientActive,                                       // 289
  seSMTPClientNotConnected,                                 // 290
  // Guards two mail settings against each other: when ContentTransferEncoding is set, the
  // attachments cannot be encoded as well.
  seAttachCannotBeEncodedWhenTransferEncodingSet,           // 291
  // Three separate SASL failures: the specified handlers are not ready, they are not supported, or
  // a mechanism is required and there is none.
  seSASLNotReady,                                           // 292
  seSASLNotSupported,                                       // 293
  seSASLMechanismRequired,                                  // 294
  seUnknownOTPMethod,                                       // 295
  // Five codes follow an OAuth 2 authorization through its stages: the ClientId or the
  // ClientSecret is not defined, the response is malformed, an authorization error is reported, or
  // the time runs out before an access token arrives.
  seClientIdNotDefined,                                     // 296
  seClientSecretNotDefined,                                 // 297
  seMalformedAuthResponse,                                  // 298
  seOAUTH2AuthorizationError,                               // 299
  seTimeoutWithoutReceivingMessage,                         // 300
  // The last code, on which HxErrorCodeCount depends. A code added after it takes the value 302.
  sePropertyNotDefined,                                     // 301
};

// One more than the last code, because the codes start at 0: sePropertyNotDefined is 301, hence
// 302. It is a written number that does not follow the enum, so whoever appends a code has to
// raise it by one. Valid codes run from 0 to HxErrorCodeCount - 1, and a loop over them has to
// stop below the count.
inline constexpr int HxErrorCodeCount = 302;

// The named message strings; each code's text is one of them.
inline constexpr const char* sinternalerror = "Internal Error";
// The names follow the codes: drop the e of the prefix se and write the rest in lower case, so
// seInvalidInputArgs goes with sinvalidinputargs and seECCannotEncrypt with seccannotencrypt. The
// pairing is one of names alone, and the compiler does not check it. As inline constexpr variables
// the strings need no definition in a source file, however many sources include this header.
inline constexpr const char* sinvalidinputargs = "Invalid input arguments";
// The placeholders of a text and the arguments given to CreateFmt have to agree in number, order
// and kind: a string for %s, an integer for %d. Whoever changes a placeholder here has to change
// the places that raise the error too.
inline constexpr const char* sinvalidinputarg = "Invalid input argument: %s";
inline constexpr const char* snotoverriddenmethod =
    "Method must be overridden in the inherited class";
// The expected class comes first and the one met second, as CheckItemClass passes them. A null
// item offered to a plain THxPersistentObjectList reads "Invalid object class: THxPersistent
// expected instead of nil".
inline constexpr const char* sinvalidobjectclass =
    "Invalid object class: %s expected instead of %s";
// The source comes first and the target second. Both are strings, so exchanged arguments would
// still format and would silently reverse the meaning.
inline constexpr const char* sassignerror = "Cannot assign a %s to a %s";
inline constexpr const char* sinvalidencdata = "Encrypted data is corrupt";
inline constexpr const char* sclientopened =
    "Changing an option is not allowed when the client is open";
inline constexpr const char* sserveropened =
    "Changing an option is not allowed when the server is open";
inline constexpr const char* sclientclosed =
    "Changing an option is not allowed when the client is closed";
inline constexpr const char* sserverclosed =
    "Changing an option is not allowed when the server is closed";
inline constexpr const char* sinvalidcipheralgorithm = "Invalid cipher algorithm";
inline constexpr const char* sinvalidhashalgorithm = "Invalid hash algorithm";
inline constexpr const char* sinvalidcompressionalgorithm = "Invalid compression algorithm";
inline constexpr const char* sinvalidpublickeyalgorithm = "Invalid public key algorithm";
inline constexpr const char* sinvalidkeyexchangealgorithm = "Invalid key exchange algorithm";
inline constexpr const char* sinvalidsignaturealgorithm = "Invalid signature algorithm";
inline constexpr const char* sunknownhashalgorithm = "Unknown hash algorithm";
inline constexpr const char* sunknownsignaturealgorithm = "Unknown signature algorithm";
inline constexpr const char* scompressionnotsupported = "Compression is not supported by server";
inline constexpr const char* scompressornotassigned = "Compressor is not assigned";
inline constexpr const char* saccepttimedout =
    "Error on accepting of incoming connection attempt: Accept timed out";
inline constexpr const char* sconnectionnotsecure = "Connection is not secure";
inline constexpr const char* ssourceconnectionnotsecure = "Source connection is not secure";
// The reply code goes in as a string, so a numeric code has to be converted before it is passed.
inline constexpr const char* sinvalidreplycode = "Reply code is invalid: %s";
// The name of the handler stands in the middle of the sentence, so it is passed bare, without the
// word event or a full stop.
inline constexpr const char* seventhandlernotdefined = "The %s event handler is not defined";
inline constexpr const char* sconnectionnotdefined = "Connection is not defined";
inline constexpr const char* schannelnotdefined = "SSH channel is not defined";
inline constexpr const char* sconnectiontimeout = "Connection timeout expired";
inline constexpr const char* scannotsenddata = "Cannot send data to server";
inline constexpr const char* scannotsendclientdata = "Cannot send data to client";
inline constexpr const char* scannotlistenpf = "Cannot listen forwarded port";
inline constexpr const char* shostkeysnotfound = "Host keys not found";
inline constexpr const char* shostkeynotverifed = "Host key not verified";
inline constexpr const char* sunexpectedeop = "Unexpected end of data packet";
inline constexpr const char* snopacketreceived = "Cannot authenticate - no packet received";
// The text ends with a blank. Code that compares it with another string, or joins something to it,
// has to allow for that last character.
inline constexpr const char* sauthenticationfailed = "Authentication failed ";
inline constexpr const char* stimeoutsession = "Timeout expired, session has not responded";
inline constexpr const char* sverifykeyexalgfailed =
    "The negotiation of key exchange algorithm is failed";
inline constexpr const char* sverifyhostkeyfailed =
    "The negotiation of host key algorithm is failed";
inline constexpr const char* sverifyencalgfailed =
    "The negotiation of encryption algorithm is failed";
inline constexpr const char* sverifycompressalgfailed =
    "The negotiation of compression algorithm is failed";
inline constexpr const char* sverifymacalgfailed = "The negotiation of mac algorithm is failed";
// The parentheses belong to the text, so the version is passed without any of its own.
inline constexpr const char* sinvalidserverversion = "Format of server version is invalid (%s)";
// The number follows SSH with no blank between them: 2 gives a message that ends in "SSH2".
inline constexpr const char* snotcompatibleserverversion =
    "The protocol version of server is not compatible for SSH%d";
inline constexpr const char* sinvalidpacketsize = "Packet size %d is invalid";
inline constexpr const char* sinvalidpaddingsize = "Received padding length exceeds packet size";
inline constexpr const char* semptyusername = "User name is not set";
inline constexpr const char* sclientnotdefined = "Client not defined";
inline constexpr const char* sopenchannelerror = "Open Channel Error";
// Two strings in a set order: first what identifies the key, then the algorithm that it does not
// have.
inline constexpr const char* sbadkeyalgorithm = "Algorithm of key %s is not %s";
inline constexpr const char* snotdirectchannel = "Direct mode must be set";
inline constexpr const char* sprivatekeynotfound = "Private key not found";
inline constexpr const char* snotenoughdata = "There is no enough data to read";
// This text and the next take the type in string form, so a type held as a number or an enum value
// has to be converted first.
inline constexpr const char* sunsupportedsessiontype = "Unsupported session type: %s";
inline constexpr const char* sunsupportedrequesttype = "Unsupported request type: %s";
inline constexpr const char* sservernotsupportshell = "SSH server does not support shell";
// The escaped quotes are part of the message and set the letter e apart as the name of a value;
// the text for the server's f does the same.
inline constexpr const char* scliente_outofrange = "Client kex \"e\" is out of range";
inline constexpr const char* sserverf_outofrange = "Server kex \"f\" is out of range";
inline constexpr const char* sremoteanddirectset = "Remote must be False when Direct is set";
inline constexpr const char* sdynamicanddirectset = "Dynamic must be False when Direct is set";
inline constexpr const char* sremoteanddynamicset = "Remote must be False when Dynamic is set";
inline constexpr const char* schannelfailedadministrativelyprohibited =
    "Opening channel is administratively prohibited";
inline constexpr const char* spasswdnotsupported = "SSH server does not support passwd command";
inline constexpr const char* sunknownreplyextensiontype = "Unknown reply extension packet type";
inline constexpr const char* sunknownfiletype = "Unknown file type";
inline constexpr const char* sunknowntexthintvalue = "Unknown text-hint value";
inline constexpr const char* sunsupportedattribute = "Unsupported attribute";
inline constexpr const char* sunsupportedblockmode = "Unsupported block mode";
inline constexpr const char* sunsupportedextensionname = "Unsupported extension name";
inline constexpr const char* sunsupportedfileattrdata = "Unsupported file attributes data";
inline constexpr const char* sservernotsupportsftp = "SSH server does not support SFTP protocol";
inline constexpr const char* sunsupportedsftpoperation =
    "Current SFTP version does not support this operation";
inline constexpr const char* sunknownsftpclientversion = "Unknown SFTP client version";
inline constexpr const char* sunknownsftpserverversion = "Unknown SFTP server version";
inline constexpr const char* ssftpclientactive =
    "Cannot perform initialization on an active SFTP client";
inline constexpr const char* sinvalidfilehandle = "Invalid file handle";
inline constexpr const char* sstreamreaderror = "Stream read error";
// The part before the colon is constant and the %s takes the detail that closes the message. The
// two impersonation texts and the SFTP initialization text below are built the same way, so an
// empty detail leaves a message ending in a colon and a blank.
inline constexpr const char* ssftpservererror = "SFTP server error occurred: %s";
inline constexpr const char* spathnotallowed = "Path is not allowed";
inline constexpr const char* simpersonationlogonuserfail = "Impersonation logon user fail: %s";
inline constexpr const char* simpersonateuserfail = "Impersonate user fail: %s";
inline constexpr const char* ssftpinitializationfail = "SFTP Initialization fail: %s";
inline constexpr const char* soperationnotallowedwhennonblocking =
    "The operation is not allowed when NonBlocking is True";
inline constexpr const char* sfiledownloadinterrupted = "File download interrupted by user";
inline constexpr const char* sfileuploadinterrupted = "File upload interrupted by user";
inline constexpr const char* sunexpectedpackettype = "Protocol error: unexpected packet type";
inline constexpr const char* sunknownmessagetype = "Protocol error: unknown message type";
inline constexpr const char* sunexpectedpacket = "Protocol error: unexpected packet";
inline constexpr const char* sinvalidmessage = "Protocol error: message is invalid";
inline constexpr const char* sinvalidmessagelength = "Protocol error: message length is invalid";
inline constexpr const char* scorruptmessage = "Protocol error: message is corrupt";
inline constexpr const char* ssocketclosed = "Socket closed. Cannot receive data";
inline constexpr const char* sconnectionclosed = "Connection is closed";
// The CR LF puts the peer's words on a line of their own. A log or dialog that expects messages of
// a single line has to cope with the break.
inline constexpr const char* sconnectionclosedwithmessage =
    "Connection was closed by the other side with message: \r\n%s";
inline constexpr const char* swronghostname = "Wrong host name";
inline constexpr const char* swrongport = "Wrong port number";
inline constexpr const char* shashverificationnotcorrespond =
    "The computed hash verification does not correspond to the recieved";
inline constexpr const char* scannotwritesocketdata = "Cannot write data to socket";
inline constexpr const char* ssocketnotconnected = "Socket not connected";
inline constexpr const char* sinvalidellipticcurvename = "Invalid Elliptic Curve name";
inline constexpr const char* sunknownprotocolversion = "Unknown protocol version";
inline constexpr const char* sillegalrandomparameter =
    "Illegal random parameter was received in the ServerHello message";
inline constexpr const char* sillegalsessionidparameter =
    "Illegal session ID parameter was received in the ServerHello message";
inline constexpr const char* sillegalkeyshareparameters =
    "Illegal Key Share parameters were received in the ServerHello message";
inline constexpr const char* serrorserverkeyexchangenonexportable =
    "The ServerKeyExchange message should not be sent for non-exportable ciphers";
inline constexpr const char* serrorserverkeyexchangepublickey =
    "The server public key from the ServerKeyExchange message is of non-exportable length";
inline constexpr const char* speercertificatenotreceived =
    "The peer certificate for authentication was not received from the other side";
inline constexpr const char* sservercertificatenotreceived =
    "The server certificate for authentication was not received from server";
inline constexpr const char* securvedomaintypenotsupported =
    "Elliptic Curve domain type is not supported";
inline constexpr const char* serrorhandshakeprocedure =
    "The handshake procedure was not completed successfully before application data was received";
// The %d is the least length allowed, not the length of the key that was turned down: 1024 gives
// "at least 1024 bits". The next text works alike, and neither has a place for the actual length.
inline constexpr const char* serrorpublickeylength =
    "The pulic key length should be at least %d bits";
inline constexpr const char* serrordiffiehelmankeylength =
    "The Diffie-Helman key length should be at least %d bits";
// The alert goes in as a number and appears in square brackets: 40 gives a message that ends in
// "[40]".
inline constexpr const char* sfailurealert = "The other side has sent a failure alert: [%d]";
inline constexpr const char* snotagreeonprotocol =
    "The client and server could not agree on the protocol version to use";
inline constexpr const char* smissingextension = "Required extension is missing";
inline constexpr const char* snormalconnectionisnotsupported =
    "Only changing from a normal connection to a secure connection is supported";
inline constexpr const char* sservercertificatenotspecified =
    "The server certificate is not specified";
inline constexpr const char* scertificatemustbeprivate =
    "If a certificate is specified, it must have a private key";
// The 416 is written into the text and is not a placeholder, so it has to be kept equal by hand to
// the limit that the code applies.
inline constexpr const char* sssl3pseudorandomerror =
    "The SSL3 pseudo random function can only output 416 bytes";
inline constexpr const char* sinvalidoperation = "Invalid operation";
inline constexpr const char* swrongextensiondata = "Wrong extension data";
inline constexpr const char* sinvalidrenegotiationinfo = "Invalid renegotiation info";
inline constexpr const char* srenegotiationdenied = "Renegotiation is denied";
inline constexpr const char* sunknownextensionclass = "Unknown extension class type: %s";
inline constexpr const char* sunsupportedextension = "Unsupported extension: %s";
inline constexpr const char* sreceivedextensionduplicated = "Received extension is duplicated: %s";
inline constexpr const char* sdatasentaftershutdown =
    "Invalid SSL server behaviour - data was sent after the shutdown alert";
inline constexpr const char* ssessionticketdenied = "Session Ticket extension is denied";
inline constexpr const char* ssourcesessionticketabsent =
    "Source client does not have Session ticket";
inline constexpr const char* sextensionclassduplicated = "Extension class is duplicated: %s";
inline constexpr const char* scertificatenotcorrespondtocertificaterequest =
    "The certificate does not correspond to the received Certificate Request";
inline constexpr const char* scertificatenotcorrespondtorequiredsignaturealgorithms =
    "The certificate does not correspond to the required signature algorithms";
inline constexpr const char* sinvalidsignatureschemealgorithm =
    "Invalid Signature Scheme algorithm";
inline constexpr const char* scookiesininitialclienthello =
    "Client must not use cookies in its initial ClientHello";
inline constexpr const char* ssslnegotiationcommandfailed = "SSL negotiation command is failed";
inline constexpr const char* sextendedmastersecretmoderequired =
    "The Extended Master Secret mode is required";
inline constexpr const char* sduplicatekexnamedgroup = "KEx named group is duplicated";
inline constexpr const char* ssesiontickettimeexpired = "Sesion ticket time expired";
inline constexpr const char* scryptoapistoragenotsupportusers =
    "THxCryptoAPIStorage does not support the Users list";
inline constexpr const char* scryptoapistoragenotsupportcrls =
    "THxCryptoAPIStorage does not support the CRLs list";
// The name opens the sentence, so it is passed with the capital letter that the message should
// show.
inline constexpr const char* sobjnotready = "%s is not ready";
inline constexpr const char* skeynotready = "Key is not ready";
inline constexpr const char* sbrokenkey = "Key is broken";
inline constexpr const char* sstoragenoset = "Storage is no set";
inline constexpr const char* sipcorruptdata = "Invalid PKCS1 padding, data is corrupt";
inline constexpr const char* shashchangedafterwrite =
    "Hash key cannot be changed after the first write to the stream";
inline constexpr const char* spositiveoverflow = "Value positive overflow";
inline constexpr const char* snegativeunderflow = "Value negative underflow";
inline constexpr const char* svaluehasnoinverse = "The BigInteger value has no inverse";
// The square brackets mean that both ends count: 2 and 36 are allowed by this text, 1 and 37 are
// not.
inline constexpr const char* sinvalidbigintegerradix = "Radix must be in following range: [2..36]";
// A count fits when dividing it by 128 leaves nothing: 1024 is 8 * 128 and fits, while 1000 leaves
// 104 after 7 * 128 = 896 and does not.
inline constexpr const char* sbitcountmultiple = "BitCount must be divisible 128";
inline constexpr const char* susegenerateecmethod = "Use the GenerateEC method to generate ECC key";
inline constexpr const char* snotpositiveexponents = "Only positive exponent is allowed";
inline constexpr const char* scsperror = "CryptoServiceProvider Error";
inline constexpr const char* snotcompatibleformatwithpublickeyonly =
    "KeyFormat is not compatible with the PublicKeyOnly mode";
inline constexpr const char* snotcompatibleformatwitheckey =
    "Key format is not compatible with the Elliptic Curve key";
inline constexpr const char* snotcompatibleformatwithpassphrase =
    "KeyFormat does not support Passphrase";
inline constexpr const char* snotcompatibleformatwithcomment =
    "KeyFormat does not support Comments";
inline constexpr const char* snullname = "Name cannot be empty";
inline constexpr const char* scannotsigndata = "The data can not be signed by a non private key";
inline constexpr const char* scannotdecryptdata =
    "The data can not be decrypted by a non private key";
inline constexpr const char* sdsacannotencrypt = "The data can not be encrypted by a DSA key";
inline constexpr const char* seccannotencrypt = "The data can not be encrypted by a EC key";
inline constexpr const char* sciphernotsupported = "This cipher algorithm is not supported";
inline constexpr const char* skeyauthnotsupported =
    "Public key authentication is not permitted for this user";
inline constexpr const char* swrongdataformat = "Wrong data format";
inline constexpr const char* sobjectnotfound = "Object not found";
inline constexpr const char* skeypathnotfound = "KeyPath not found";
// The name stands in the text without quotes, so an empty name leaves only two blanks in its
// place.
inline constexpr const char* sobjectalreadyexists = "An object named %s already exists";
inline constexpr const char* skeynotprivate = "Key not private";
inline constexpr const char* sobjnamemissing = "Object name missing";
inline constexpr const char* sduplicateobjname = "Object name is duplicated";
inline constexpr const char* susernamemissing = "User name missing";
inline constexpr const char* sduplicateusername = "User name is duplicated";
inline constexpr const char* scertificatenamemissing = "Certificate name missing";
inline constexpr const char* sduplicatecertificatename = "Certificate name is duplicated";
inline constexpr const char* scertificatenotexists = "Certificate not exists";
inline constexpr const char* scertificatenotready = "Certificate is not ready";
inline constexpr const char* scrlnotready = "CRL is not ready";
inline constexpr const char* slargeexplength = "Exponent length is too large";
inline constexpr const char* scertificatenotvalid = "The certificate is not valid";
inline constexpr const char* scertnotvalidityperiod =
    "The certificate is not within its validity period";
inline constexpr const char* scertcanotvalid =
    "The basic constraints of the certificate are not valid, or they are missing";
inline constexpr const char* scertkeyusagenotvalid =
    "The certificate key usage extension is not valid";
inline constexpr const char* sissuernotequalsubject =
    "The certificate issuer is not equal to the parent certificate subject";
inline constexpr const char* sinvalidsubjectname =
    "The certificate subject name is not complies the server DNS name";
inline constexpr const char* scertnottrusted =
    "The certificate is not trusted by the trust provider";
inline constexpr const char* scertsignaturenotvalid = "The certificate signature is not valid";
inline constexpr const char* sinsecuresignature = "The certificate has insecure signature";
inline constexpr const char* sforbiddensignature = "The certificate has forbidden signature";
inline constexpr const char* sinvalidpolicies = "The certificate policies extension is not valid";
inline constexpr const char* sunknowncriticalextension =
    "The certificate contains unknown critical extension";
inline constexpr const char* scrlnotfound = "The CRL is not found";
inline constexpr const char* scrlisnotvalid = "The CRL is not valid";
inline constexpr const char* scertificateisrevoked = "The certificate is revoked";
inline constexpr const char* snoncertificate = "Data does not contain a certificate";
inline constexpr const char* semptystoragename = "The storage name cannot be empty";
inline constexpr const char* serrorrequestingissuer =
    "An error occurred when requesting the issuer name";
inline constexpr const char* serrorrequestingsubject =
    "An error occurred when requesting the subject name";
inline constexpr const char* scannotfindcertificate =
    "The certificate could not be found in the storage";
// This text and the three after it end in a place for the cause, as sunableverifycert does. The
// fixed part tells which operation failed, so the cause need not repeat it.
inline constexpr const char* sbadkeydata = "Could not import key from the data: %s";
inline constexpr const char* serrorsigningdata = "An error occurred when signing data: %s";
inline constexpr const char* serrorverifyingdata = "An error occurred when verifying data: %s";
inline constexpr const char* serrorencryptingdata = "An error occurred when encrypting data: %s";
inline constexpr const char* sunablefindcertchain = "Unable to find the certificate chain";
inline constexpr const char* sunableverifycert = "Unable to verify the certificate: %s";
inline constexpr const char* sdistinguishednamenotfound = "Distinguished name %s not found";
inline constexpr const char* scertstoragecannotbechanged =
    "Ceritificate's storage cannot be changed";
inline constexpr const char* swrongcertcontext = "Wrong certificate context";
inline constexpr const char* swrongcrlcontext = "Wrong CRL context";
inline constexpr const char* scertkeycannotbechanged = "Certificate key cannot be changed";
inline constexpr const char* scannotopenregistry = "Cannot access a registry key";
inline constexpr const char* scannotfindprovidername = "Cannot find specified provider name";
inline constexpr const char* schangingreadonlystorage = "Cannot change read-only storage";
// Goes with seUnknownAlgorithm, although the name here ends in an s that the code does not have.
// The %s takes the name of the algorithm.
inline constexpr const char* sunknownalgorithms = "Unknown algorithm %s";
inline constexpr const char* sunknownmgfid = "Unknown mask generation function identifier";
inline constexpr const char* simproperpaddingmode = "Padding mode is improper";
inline constexpr const char* schangingreadonlyobject = "Object is read-only and cannot be changed";
inline constexpr const char* swnaferror = "Error on Non-Adjacent Form comptuting";
inline constexpr const char* spointinfinitive = "Point is Infinitive";
inline constexpr const char* sunknownecparametersformat = "Unknown EC parameters format";
inline constexpr const char* sunsupportedecparameters = "Unsupported EC parameters";
inline constexpr const char* sunknownellipticcurveid = "Unknown Elliptic Curve identifier";
inline constexpr const char* seccryptographynotinitialized = "ECCryptography is not initialized";
inline constexpr const char* swrongecpointformat = "Wrong Elliptic Curve point format";
inline constexpr const char* swrongellipticcurvesparameters = "Wrong Elliptic Curves parameters";
inline constexpr const char* sprehashtypenotsupported = "This PreHash type is not supported";
inline constexpr const char* swrongpkcs12context = "Wrong PKCS #12 format";
inline constexpr const char* spkcs12databroken = "PKCS #12 data is broken";
inline constexpr const char* scertificatesignnotset = "CertificateSign is not set";
inline constexpr const char* scertificateencnotset = "CertificateEnc is not set";
inline constexpr const char* spasswordnotspecified = "Password not specified";
inline constexpr const char* sunsupportedkeyencryption = "Unsupported key encryption";
inline constexpr const char* sunsupportedbcryptparameters = "Unsupported BCrypt parameters";
inline constexpr const char* sunexpectedendstoragecontent =
    "Unexpected end of storage item content";
inline constexpr const char* semptyfileextension = "Empty file extension is not supported";
inline constexpr const char* scannotconvert = "Value cannot be converted to specified data type";
inline constexpr const char* schoicelexemnotdefined = "Choice lexem is not defined";
inline constexpr const char* sdatatypeisset = "Data type is already set";
// The single quotes are already in the text, so the lexem is passed without quotes.
inline constexpr const char* slexemnotfound = "Lexem '%s' not found";
inline constexpr const char* scertificatenotcorrespondtorecipient =
    "The certificate does not correspond to the recipient identifier";
inline constexpr const char* snullsubjectkeyidentifier =
    "The subject key identifier cannot be empty";
inline constexpr const char* sstorageandcertnoset = "Neither storage nor certificate is specified";
inline constexpr const char* scertificatenotdefined = "The certificate is not defined";
inline constexpr const char* sunknowncertformat = "Unknown certificate format";
inline constexpr const char* scontentdatanotfound = "Content data not found";
inline constexpr const char* ssignaturenotfound = "Signature not found";
inline constexpr const char* sinvalididentifiertype = "Invalid identifier type";
inline constexpr const char* sinvalidrecipientinfo = "Invalid recipient info type";
inline constexpr const char* srecipientinfonotsupported =
    "The recipient info type is not supported";
inline constexpr const char* sencryptionalgorithmreadonly =
    "Encryption algorithm can be changed only by the Init method";
inline constexpr const char* sdatanotencrypted = "Data must be encrypted before encoding";
inline constexpr const char* sdatanotsigned = "Data must be signed before encoding";
// The two literals are joined into one string by the compiler, and the blank before the closing
// quote of the first keeps "least" and "1024" apart. The 1024 is part of the wording and not a
// placeholder, so it has to be changed by hand if the limit changes.
inline constexpr const char* ssmallcertificatekeylength =
    "The message should not be encrypted because the certificate key length should be at least "
    "1024 bits";
inline constexpr const char* srecipientinfonotfound =
    "Recipient Info matching the specified certificate not found in the Recipient Infos list";
inline constexpr const char* sinvalidsignature = "The signature is corrupt or invalid";
inline constexpr const char* smessagedigestnotexists =
    "The signer information does not contain the stored message digest";
inline constexpr const char* sinvalidmessagedigest =
    "Data integrity of the message signer information is not verified";
// Takes the name of the attribute, which has to be one word or phrase that reads well between
// "The" and "attribute".
inline constexpr const char* sattributecannotbeincluded =
    "The %s attribute cannot be included manually";
inline constexpr const char* snotsigneddata = "Data type is not signed data type";
inline constexpr const char* snotenvelopeddata = "Data type is not enveloped data type";
inline constexpr const char* sftpclientactive = "FTP client is already connected";
inline constexpr const char* sftpclientnotconnected = "FTP client not connected";
inline constexpr const char* sftpservererror = "FTP server error occurred: %s";
// Takes the port as a string, which lets the message show the input exactly as it was given even
// when it is not a number.
inline constexpr const char* sftpinvalidportformat = "Invalid Port format: %s";
inline constexpr const char* sftpoperationcancelled = "Operation is cancelled";
inline constexpr const char* sftpsetnopassivemodewithusenatfastconnection =
    "Can not set non passive mode when UseNATFastConnection is set";
inline constexpr const char* sftpsetuseextendeddataaddresswithipv6 =
    "UseExtendedDataAddress must be True when IPVersion is IPv6";
inline constexpr const char* sftpsetuseextendeddataaddresswithusenatfastconnection =
    "UseExtendedDataAddress must be True when UseNATFastConnection is set";
inline constexpr const char* sftpsetuseclearingcontrolchannelwithnotls =
    "Can not set UseClearingControlChannel when TLS is no used";
inline constexpr const char* sftpsetencryptdatachannelwithnotls =
    "Can not set EncryptDataChannel when TLS is no used";
inline constexpr const char* sftpsetencryptdatachannelafterccc =
    "Can not set EncryptDataChannel after CCC command was sent";
// Asks for both properties to be False at once, whereas sftpsetuseclearingcontrolchannelwithnotls
// and sftpsetencryptdatachannelwithnotls each speak of setting a single one.
inline constexpr const char* sftpencryptionnocompatibility =
    "EncryptDataChannel and UseClearingControlChannel must be False when TLS protocol is no used";
inline constexpr const char* sftpsitetositewhennatfastconnection =
    "Site to Site transfer is not permitted when NAT fast connection is used";
inline constexpr const char* sftpipversionsdifferent = "IP versions must be the same";
inline constexpr const char* sftptransfermodesdifferent = "Transfer modes must be the same";
inline constexpr const char* sftpdataprotectiondifferent =
    "Data protection is different on site to site transfer";
inline constexpr const char* sftpsscnnotsupported = "SSCN is not supported on both servers";
inline constexpr const char* sstartpositionmoresize = "Start position can not be more than Size";
inline constexpr const char* sstartpositionmoreend =
    "Start position can not be more than End position";
inline constexpr const char* sstartpositionmoreposition =
    "Start position can not be less than Position";
inline constexpr const char* spositionmoresize = "Position can not be more than Size";
inline constexpr const char* sconsumedpositionlessposition =
    "Consumed position can not be less than Position";
inline constexpr const char* sexaminedpositionlessconsumed =
    "Examined position can not be less than Consumed";
inline constexpr const char* spositionchanged = "Position was be changed in another thread";
inline constexpr const char* ssizecannotbechanged = "Size can not be changed";
inline constexpr const char* ssmtpservererror = "SMTP server error occurred: %s";
inline constexpr const char* ssmtpclientactive = "SMTP client is already connected";
inline constexpr const char* ssmtpclientnotconnected = "SMTP client not connected";
inline constexpr const char* sattachcannotbeencodedwhentransferencodingset =
    "Message attachments cannot be encoded when ContentTransferEncoding is set";
inline constexpr const char* ssaslnotready = "The specified SASL handlers are not ready";
// The handlers concerned go into one %s, so several names have to be joined into a single string
// first.
inline constexpr const char* ssaslnotsupported =
    "The specified SASL handlers are not supported: %s";
inline constexpr const char* ssaslmechanismrequired =
    "SASL mechanism is required to authenticate server";
inline constexpr const char* sunknownotpmethod = "Unknown OTP method";
inline constexpr const char* sclientidnotdefined = "The ClientId is not defined";
inline constexpr const char* sclientsecretnotdefined = "The ClientSecret is not defined";
// This text and the next differ in where the trouble lies: here the response itself is malformed,
// there an authorization error is reported. Both take the detail as a string after the colon.
inline constexpr const char* smalformedauthresponse = "Malformed OAUTH2 authorization response: %s";
inline constexpr const char* soauth2authorizationerror = "OAUTH2 authorization error: %s";
inline constexpr const char* stimeoutwithoutreceivingmessage =
    "Timeout elapsed without receiving an access token from OAUTH2 server";
// The property's name is set into the sentence without quotes: ClientId gives "The ClientId
// property is not defined".
inline constexpr const char* spropertynotdefined = "The %s property is not defined";

// Messages that no error code carries: the asynchronous event processor's and the time-outs of
// the blocking pipe operations (%d is the time-out in milliseconds).
inline constexpr const char* sasynceventprocessornotstarted =
    "Async event processor must be started";
// With no code of its own, this text cannot come from HxErrorText; a caller formats the constant
// directly. The number appears as it is passed, so a limit of five seconds has to be given as
// 5000.
inline constexpr const char* sreadingtimedout = "The reading timed out after %d milliseconds";
// The counterpart of sreadingtimedout for writes; the two are kept apart so that the message shows
// which direction was blocked.
inline constexpr const char* swritingtimedout = "The writing timed out after %d milliseconds";

// The text of a code; empty for seSuccess and for a value outside the table.
std::string_view HxErrorText(THxErrorCode code);
