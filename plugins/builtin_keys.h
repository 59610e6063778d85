// The keys of the built-in plug-ins, every one: the built-in table registers
// them under these, notifications store them and other code names them.
#pragma once

namespace vlm {

// Information sources.
inline constexpr char kNoneSourceKey[] = "55A9FBD7-7EA8-4614-9493-097CAD53FC35";
inline constexpr char kWebPageSourceKey[] = "B83CDF21-1CBC-42b9-B1DC-DC6811FC2FDB";
inline constexpr char kLevelUrlSourceKey[] = "E0FA063D-91BF-4bac-9D4F-5EAECBDE8F90";
inline constexpr char kFileSourceKey[] = "29AFE5D3-B4F9-4c78-98D1-AE03CC1F0B80";

// Tests.
inline constexpr char kTestOrKey[] = "902CC6FD-1F30-4602-B0C2-677FCB96314A";
inline constexpr char kTestRegExpKey[] = "A0691A43-5DED-4f68-A70E-039D6F0CE7B2";
inline constexpr char kTestRunKey[] = "22307054-F5CF-465a-8FDB-C451C984D0BB";

// Formatters.
inline constexpr char kNoneFormatKey[] = "7B0E89AE-2326-4ecd-93BE-E0B4AAEC95E5";
inline constexpr char kMessageBuilderKey[] = "5C4DA423-0541-41fe-82A4-1A122262868D";
inline constexpr char kMessageFileKey[] = "ECF206C4-A1BA-44bd-A57D-8CF757949B74";
inline constexpr char kAdvancedFormatKey[] = "9D218374-0EDB-4bea-9A1D-6BA0C2940290";
inline constexpr char kXslFormatKey[] = "89F7FF57-76C9-4a5e-A181-D8C57C0C036B";
// What changed since the last version in the history.
inline constexpr char kChangeFormatKey[] = "27931855-8736-4B54-870F-C9EA762B76E8";

// Senders.
inline constexpr char kNoneSenderKey[] = "28386055-E85B-4273-8278-50292F43CCAA";
inline constexpr char kMailSenderKey[] = "20FC5C8A-26CB-4c64-A98B-E6C18C60350E";
inline constexpr char kPopupSenderKey[] = "A8057681-577F-4c27-BC70-69EE8EF7E0E7";
// The multiple-delivery sender; its items are senders of their own.
inline constexpr char kSendMultiKey[] = "F30A24F3-F1EC-4f38-B09F-7141ED9B5E07";
inline constexpr char kSendRunKey[] = "2E4039AC-AF45-4ba3-83EA-0972AE75393D";
inline constexpr char kSendOpenKey[] = "59F3CCE3-972A-439c-ACD5-F0A22CB82FA3";
inline constexpr char kSendOpenWebKey[] = "1EE6814D-5B17-4a96-BD6E-A93610EAD354";
inline constexpr char kSendPostKey[] = "198C746B-800F-42f6-8CC8-BFB2204A57A2";
inline constexpr char kSmsSenderKey[] = "B2556B03-455C-40a9-8CBF-E8C04E59A0FE";
// Phone push and chat.
inline constexpr char kSendNtfyKey[] = "B6756789-548B-43AF-9FD0-A1F0F1A09CF4";
inline constexpr char kSendGotifyKey[] = "52973475-D3C2-432B-A74F-3FB0266D1153";
inline constexpr char kSendTelegramKey[] = "BBCF45F6-C69A-49A2-9A9F-CF2763CC9259";
inline constexpr char kSendDiscordKey[] = "EF4BC382-83E3-4555-9253-8C687DE43ED2";
inline constexpr char kSendSlackKey[] = "C5A4EF53-6FE0-4558-BFD7-148A05D0F1D4";
inline constexpr char kSendMatrixKey[] = "0E75CA41-4BCF-4ED5-96C6-89A343EDDFB5";
inline constexpr char kSendPushoverKey[] = "89BA9E4A-B810-481C-9B34-192B47200299";
inline constexpr char kSendWebhookKey[] = "36FC4F33-D5BD-49F9-B37C-07D8F4B22AA9";
inline constexpr char kSendNotifyAddressKey[] = "413351C7-3754-4D31-B432-F854BF05F392";

}  // namespace vlm
