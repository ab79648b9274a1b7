// The product's identity, shared by the start-up banner and the menu banner.
#pragma once

inline constexpr const char kBoardModel[] = "MR417-K";
inline constexpr const char kLoaderVersion[] = "v0.21";
inline constexpr const char kReleaseDate[] = "Oct 27, 2000";
inline constexpr const char kCompanyName[] = "Quandrel, Inc.";
