 
[PlayList]
File1=\\srv\share\x.mp3
Length1=-1
