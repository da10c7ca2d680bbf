#pragma once
// The extended attributes of a file, ACLs among them
// (system.posix_acl_access), given to another file.

// Copies every extended attribute of the file at 'from' to the open file
// 'toFd'; false when one of them cannot be kept. A file system that keeps
// none copies nothing and succeeds.
bool CopyAttributes(const char* from, int toFd);
